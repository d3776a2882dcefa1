#!/usr/bin/env python3
# A relay on 127.0.0.1 to a web server's port that holds every MOVE request: the request is never
# passed on and never answered, so that the client waits with its temporary file on the server.
# Usage: dav_hold.py PORT. Prints the relay's own port, then "held" for each MOVE it holds.
import select
import socket
import sys
import threading

target = int(sys.argv[1])
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(16)
print(listener.getsockname()[1], flush=True)


def relay(client):
    server = socket.create_connection(("127.0.0.1", target))
    held = False
    try:
        while True:
            ready, _, _ = select.select([client, server], [], [])
            if client in ready:
                data = client.recv(65536)
                if not data:
                    break
                if data.startswith(b"MOVE "):
                    held = True
                    print("held", flush=True)
                if not held:
                    server.sendall(data)
            if server in ready:
                data = server.recv(65536)
                if not data:
                    break
                client.sendall(data)
    except OSError:
        pass
    finally:
        client.close()
        server.close()


while True:
    connection, _ = listener.accept()
    threading.Thread(target=relay, args=(connection,), daemon=True).start()
