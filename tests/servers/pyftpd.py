"""A pyftpdlib server for the tests.

pyftpd.py STATE_DIR ADDRESS PORT PASV_MIN PASV_MAX USER [tls]

Serves STATE_DIR/root to one account, USER, whose password is read from STATE_DIR/password, on
ADDRESS:PORT (a loopback address only: 127.x.y.z or ::1) with passive ports PASV_MIN..PASV_MAX (0 0: any the
system picks). Active mode (PORT, and EPRT on ::1)
is allowed to the control connection's own peer address. Logs to STATE_DIR/log.

With "tls": explicit FTPS (AUTH TLS) only, with the certificate and key that make_certs.sh made
in STATE_DIR/tls. Logins need a protected control connection and data connections need PROT P;
TLS 1.2 or 1.3 (pyOpenSSL).
"""
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    state, address, port, pasv_min, pasv_max, user = sys.argv[1:7]
    tls = sys.argv[7:] == ["tls"]
    if sys.argv[7:] and not tls:
        sys.exit("unknown argument %r: the only option is tls" % sys.argv[7])
    if not address.startswith("127.") and address != "::1":
        sys.exit("refusing to listen on %s: loopback only" % address)
    with open(os.path.join(state, "password")) as f:
        password = f.read()
    root = os.path.join(state, "root")

    authorizer = DummyAuthorizer()
    # e: change folder, l: list, r: retrieve, a: append, d: delete, f: rename, m: make folder,
    # w: store
    authorizer.add_user(user, password, root, perm="elradfmw")

    if tls:
        from OpenSSL import SSL

        handler = TLS_FTPHandler
        handler.certfile = os.path.join(state, "tls", "server.pem")
        handler.keyfile = os.path.join(state, "tls", "server.key")
        handler.tls_control_required = True
        handler.tls_data_required = True
        # Nothing older than TLS 1.2, whatever the system's OpenSSL configuration allows.
        handler.ssl_options |= SSL.OP_NO_TLSv1 | SSL.OP_NO_TLSv1_1
        # A data connection closed without close_notify reads as a clean end, as pyftpdlib
        # expects: OpenSSL 3 reports it as an error instead, on which pyftpdlib 1.5 tries to shut
        # TLS down forever, spinning and never answering the transfer.
        handler.ssl_options |= getattr(SSL, "OP_IGNORE_UNEXPECTED_EOF", 0x80)
        # Made now rather than at the first connection, so that a bad certificate or key stops
        # the start (with the reason in the log) instead of failing every handshake.
        handler.get_ssl_context()
    else:
        handler = FTPHandler
    handler.authorizer = authorizer
    handler.banner = "Hailpost test server"
    # 0 0: the ports the system picks from its ephemeral range.
    if int(pasv_min) != 0 or int(pasv_max) != 0:
        handler.passive_ports = range(int(pasv_min), int(pasv_max) + 1)
    handler.permit_foreign_addresses = False
    handler.use_sendfile = True

    logging.basicConfig(filename=os.path.join(state, "log"), level=logging.WARNING)
    server = FTPServer((address, int(port)), handler)
    server.max_cons = 256
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
