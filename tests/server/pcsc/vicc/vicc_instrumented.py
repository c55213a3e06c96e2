# Starts vicc for the tests, with three changes:
#
# - TCP_QUICKACK on its socket. vpcd writes each APDU as a length and then
#   the bytes; with delayed acknowledgements on the card's side every
#   exchange would wait about 40 ms for the second write.
# - With DULMO_VICC_DIR set, every command APDU the card receives is
#   appended to $DULMO_VICC_DIR/apdus.log as a line of hex digits.
# - The APDU 80 EE 00 00 is held: the card creates $DULMO_VICC_DIR/held and
#   answers only once $DULMO_VICC_DIR/release exists (it removes both), so
#   a test has a card that does not answer for as long as it wants.
import os
import runpy
import socket
import sys
import time

import virtualsmartcard.VirtualSmartcard as vs

HOLD_APDU = bytes([0x80, 0xEE, 0x00, 0x00])
state_dir = os.environ.get("DULMO_VICC_DIR")
# Opened once and written line by line: each line is there as soon as the
# card has it, without an open and a close in every exchange.
apdu_log = open(os.path.join(state_dir, "apdus.log"), "a", buffering=1) if state_dir else None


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


def hold():
    held = os.path.join(state_dir, "held")
    release = os.path.join(state_dir, "release")
    open(held, "w").close()
    while not os.path.exists(release):
        time.sleep(0.01)
    os.remove(release)
    os.remove(held)


receive = vs.VirtualICC._VirtualICC__recvFromVPICC


def observed_receive(self):
    size, msg = receive(self)
    if apdu_log and msg is not None and size > 1:  # size 1: vpcd's control messages
        apdu_log.write(msg.hex().upper() + "\n")
        if bytes(msg) == HOLD_APDU:
            hold()
    return size, msg


socket.socket = QuickAckSocket
vs.VirtualICC._VirtualICC__recvFromVPICC = observed_receive
sys.argv = ["/usr/bin/vicc"] + sys.argv[1:]
runpy.run_path("/usr/bin/vicc", run_name="__main__")
