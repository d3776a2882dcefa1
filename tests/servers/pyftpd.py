"""A pyftpdlib server for the tests.

pyftpd.py STATE_DIR ADDRESS PORT PASV_MIN PASV_MAX USER

Serves STATE_DIR/root to one account, USER, whose password is read from STATE_DIR/password, on
ADDRESS:PORT (a loopback address only) with passive ports PASV_MIN..PASV_MAX. Active mode (PORT)
is allowed to the control connection's own peer address. Logs to STATE_DIR/log.
"""
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    state, address, port, pasv_min, pasv_max, user = sys.argv[1:7]
    if not address.startswith("127."):
        sys.exit("refusing to listen on %s: loopback only" % address)
    with open(os.path.join(state, "password")) as f:
        password = f.read()
    root = os.path.join(state, "root")

    authorizer = DummyAuthorizer()
    # e: change folder, l: list, r: retrieve, a: append, d: delete, f: rename, m: make folder,
    # w: store
    authorizer.add_user(user, password, root, perm="elradfmw")

    handler = FTPHandler
    handler.authorizer = authorizer
    handler.banner = "Hailpost test server"
    handler.passive_ports = range(int(pasv_min), int(pasv_max) + 1)
    handler.permit_foreign_addresses = False
    handler.use_sendfile = True

    logging.basicConfig(filename=os.path.join(state, "log"), level=logging.WARNING)
    server = FTPServer((address, int(port)), handler)
    server.max_cons = 256
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
