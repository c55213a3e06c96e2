# Starts vicc with TCP_QUICKACK on its socket. vpcd writes each APDU as a
# length and then the bytes; with delayed acknowledgements on the card's side
# every exchange would wait about 40 ms for the second write.
import runpy
import socket
import sys


class QuickAckSocket(socket.socket):
    def recv(self, *args, **kwargs):
        data = super().recv(*args, **kwargs)
        try:
            self.setsockopt(socket.IPPROTO_TCP, socket.TCP_QUICKACK, 1)
        except OSError:
            pass
        return data

    def connect(self, *args, **kwargs):
        result = super().connect(*args, **kwargs)
        self.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.setsockopt(socket.IPPROTO_TCP, socket.TCP_QUICKACK, 1)
        return result


socket.socket = QuickAckSocket
sys.argv = ["/usr/bin/vicc"] + sys.argv[1:]
runpy.run_path("/usr/bin/vicc", run_name="__main__")
