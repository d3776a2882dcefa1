"""A router that answers exactly as a test's row says, for the router source's tests.

router_peer.py natpmp ROW [ADDRESS]
                            NAT-PMP on ADDRESS (127.0.0.1 unless given) port 5351: every outside
                            address request is answered with ROW's datagram (from ROW's address
                            and port, 127.0.0.1 standing for ADDRESS)
router_peer.py upnp ROW     SSDP on port 1900 (joined to 239.255.255.250 on lo) and HTTP on
                            127.0.0.1: a discovery is answered with a device whose description and
                            GetExternalIPAddress answer are ROW's

Prints "ready" on standard output once it listens; runs until killed. Only for a network namespace
of the test's own (it binds the NAT-PMP and SSDP ports of its loopback).
"""
import http.server
import socket
import struct
import sys
import threading


def natpmp_rows():
    good = struct.pack("!BBHI4s", 0, 128, 0, 77, socket.inet_aton("100.64.3.7"))
    return {
        # name: (datagram, source address, source port)
        "good": (good, "127.0.0.1", 5351),
        "short": (good[:8], "127.0.0.1", 5351),
        "opcode": (struct.pack("!BBHI4s", 0, 129, 0, 77, socket.inet_aton("100.64.3.7")),
                   "127.0.0.1", 5351),
        "version1": (struct.pack("!BBHI4s", 1, 128, 0, 77, socket.inet_aton("100.64.3.7")),
                     "127.0.0.1", 5351),
        "pcp": (struct.pack("!BBBB", 2, 128, 0, 1) + bytes(20), "127.0.0.1", 5351),
        "refused": (struct.pack("!BBHI4s", 0, 128, 3, 77, bytes(4)), "127.0.0.1", 5351),
        "unauthorized": (struct.pack("!BBHI4s", 0, 128, 2, 77, bytes(4)), "127.0.0.1", 5351),
        "zero": (struct.pack("!BBHI4s", 0, 128, 0, 77, bytes(4)), "127.0.0.1", 5351),
        "long": (good + bytes(4), "127.0.0.1", 5351),
        "spoofed": (good, "127.0.0.2", 5351),
        "otherport": (good, "127.0.0.1", 5352),
    }


def natpmp(row, address="127.0.0.1"):
    datagram, source, port = natpmp_rows()[row]
    if source == "127.0.0.1":
        source = address
    listen = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    listen.bind((address, 5351))
    send = listen
    if (source, port) != (address, 5351):
        send = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        send.bind((source, port))
    print("ready", flush=True)
    while True:
        request, client = listen.recvfrom(64)
        if request == b"\x00\x00":
            send.sendto(datagram, client)


DESCRIPTION = """<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0"><specVersion><major>1</major><minor>0</minor>
</specVersion><device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>
<friendlyName>test router</friendlyName><deviceList><device>
<deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType><serviceList><service>
<serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType>
<serviceId>urn:upnp-org:serviceId:WANCommonIFC1</serviceId><controlURL>/ctl/CmnIfCfg</controlURL>
<eventSubURL>/evt/CmnIfCfg</eventSubURL><SCPDURL>/WANCfg.xml</SCPDURL></service></serviceList>
<deviceList><device>
<deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType><serviceList><service>
<serviceType>urn:schemas-upnp-org:service:{service}:1</serviceType>
<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId><controlURL>{control}</controlURL>
<eventSubURL>/evt/IPConn</eventSubURL><SCPDURL>/WANIPCn.xml</SCPDURL></service></serviceList>
</device></deviceList></device></deviceList></device></root>"""

SOAP = """<?xml version="1.0"?>
<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"
s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>
<u:GetExternalIPAddressResponse xmlns:u="urn:schemas-upnp-org:service:WANIPConnection:1">
<NewExternalIPAddress>{address}</NewExternalIPAddress></u:GetExternalIPAddressResponse>
</s:Body></s:Envelope>"""

STATUS = """<?xml version="1.0"?>
<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body>
<u:GetStatusInformationResponse xmlns:u="urn:schemas-upnp-org:service:WANIPConnection:1">
<NewConnectionStatus>Connected</NewConnectionStatus><NewLastConnectionError>ERROR_NONE
</NewLastConnectionError><NewUptime>77</NewUptime></u:GetStatusInformationResponse>
</s:Body></s:Envelope>"""

FAULT = """<?xml version="1.0"?>
<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body><s:Fault>
<faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>
<UPnPError xmlns="urn:schemas-upnp-org:control-1-0"><errorCode>501</errorCode>
<errorDescription>Action Failed</errorDescription></UPnPError></detail></s:Fault></s:Body>
</s:Envelope>"""


def upnp_rows():
    return {
        # name: (description's host, service, control URL, SOAP status, SOAP body)
        "good": ("127.0.0.1", "WANIPConnection", "/ctl/IPConn", 200, SOAP.format(address="203.0.113.9")),
        "zero": ("127.0.0.1", "WANIPConnection", "/ctl/IPConn", 200, SOAP.format(address="0.0.0.0")),
        "garbage": ("127.0.0.1", "WANIPConnection", "/ctl/IPConn", 200,
                    SOAP.format(address="203.0.113")),
        "truncated": ("127.0.0.1", "WANIPConnection", "/ctl/IPConn", 200, SOAP[:120]),
        "fault": ("127.0.0.1", "WANIPConnection", "/ctl/IPConn", 500, FAULT),
        "elsewhere": ("127.0.0.2", "WANIPConnection", "/ctl/IPConn", 200,
                      SOAP.format(address="203.0.113.9")),
        "controlelsewhere": ("127.0.0.1", "WANIPConnection", "http://127.0.0.2:9/ctl", 200,
                             SOAP.format(address="203.0.113.9")),
        "nogateway": ("127.0.0.1", "Layer3Forwarding", "/ctl/IPConn", 200,
                      SOAP.format(address="203.0.113.9")),
    }


def upnp(row):
    host, service, control, status, body = upnp_rows()[row]

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def reply(self, code, text):
            data = text.encode()
            self.send_response(code)
            self.send_header("Content-Type", 'text/xml; charset="utf-8"')
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def do_GET(self):
            self.reply(200, DESCRIPTION.format(service=service, control=control))

        def do_POST(self):
            self.rfile.read(int(self.headers.get("Content-Length", "0")))
            # The client asks whether the connection is up before it asks for the address.
            if "GetStatusInformation" in self.headers.get("SOAPAction", ""):
                self.reply(200, STATUS)
            else:
                self.reply(status, body)

    web = http.server.HTTPServer((host, 0), Handler)
    threading.Thread(target=web.serve_forever, daemon=True).start()
    location = "http://%s:%d/rootDesc.xml" % (host, web.server_address[1])
    ssdp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    ssdp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ssdp.bind(("", 1900))
    ssdp.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                    socket.inet_aton("239.255.255.250") + socket.inet_aton("127.0.0.1"))
    print("ready", flush=True)
    while True:
        request, client = ssdp.recvfrom(2048)
        if not request.startswith(b"M-SEARCH"):
            continue
        target = b"urn:schemas-upnp-org:device:InternetGatewayDevice:1"
        for line in request.split(b"\r\n"):
            if line.lower().startswith(b"st:"):
                target = line[3:].strip()
        answer = ("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: %s\r\n"
                  "USN: uuid:3d2b1a9e-0000-4000-8000-000000000001::%s\r\nEXT:\r\n"
                  "SERVER: test/1 UPnP/1.1 peer/1\r\nLOCATION: %s\r\n\r\n"
                  % (target.decode(), target.decode(), location))
        ssdp.sendto(answer.encode(), client)


if __name__ == "__main__":
    {"natpmp": natpmp, "upnp": upnp}[sys.argv[1]](*sys.argv[2:])
