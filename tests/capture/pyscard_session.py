# A pyscard program as a user writes one: six APDUs to the card in the
# first reader, then it waits for the card to be taken out and put back
# (the test does that when the program says it waits), then six more APDUs
# to the new card. It prints every reply.
import sys

from smartcard.scard import (SCARD_E_TIMEOUT, SCARD_S_SUCCESS, SCARD_SCOPE_USER,
                             SCARD_STATE_EMPTY, SCARD_STATE_PRESENT, SCARD_STATE_UNAWARE,
                             SCardEstablishContext, SCardGetStatusChange, SCardReleaseContext)
from smartcard.System import readers
from smartcard.util import toHexString

APDUS = [
    [0x00, 0xA4, 0x00, 0x0C, 0x02, 0x3F, 0x00],
    [0x00, 0xA4, 0x02, 0x0C, 0x02, 0x2F, 0x00],
    [0x00, 0xB0, 0x00, 0x00, 0x04],
    [0x00, 0xCA, 0x00, 0x5A, 0x00],
    [0x00, 0x20, 0x00, 0x80, 0x04, 0x31, 0x32, 0x33, 0x34],
    [0x00, 0x84, 0x00, 0x00, 0x08],
    [0x00, 0xA4, 0x00, 0x0C, 0x02, 0x3F, 0x00],
    [0x80, 0xCA, 0x9F, 0x7F, 0x00],
    [0x00, 0xA4, 0x04, 0x00, 0x07, 0xA0, 0x00, 0x00, 0x00, 0x03, 0x10, 0x10],
    [0x00, 0xC0, 0x00, 0x00, 0x00],
    [0x00, 0xB2, 0x01, 0x04, 0x00],
    [0x00, 0x84, 0x00, 0x00, 0x08],
]


def send(connection, apdus):
    for apdu in apdus:
        data, sw1, sw2 = connection.transmit(apdu)
        print("> %s\n< %s" % (toHexString(apdu), toHexString(data + [sw1, sw2])), flush=True)


def wait(reader, wanted, what):
    hresult, context = SCardEstablishContext(SCARD_SCOPE_USER)
    states = [(reader, SCARD_STATE_UNAWARE)]
    print("waiting for the card to be " + what, flush=True)
    while True:
        hresult, found = SCardGetStatusChange(context, 1000, states)
        if hresult not in (SCARD_S_SUCCESS, SCARD_E_TIMEOUT):
            sys.exit("waiting failed: %x" % hresult)
        name, state, atr = found[0]
        if state & wanted:
            break
        states = [(name, state)]
    SCardReleaseContext(context)
    print("the card is " + what, flush=True)


def main():
    reader = readers()[0]
    print("reader: %s" % reader, flush=True)
    connection = reader.createConnection()
    connection.connect()
    print("ATR: %s" % toHexString(connection.getATR()), flush=True)
    send(connection, APDUS[:6])
    wait(str(reader), SCARD_STATE_EMPTY, "taken out")
    connection.disconnect()
    wait(str(reader), SCARD_STATE_PRESENT, "put in")
    connection = reader.createConnection()
    connection.connect()
    print("ATR: %s" % toHexString(connection.getATR()), flush=True)
    apdus = APDUS[6:]
    if len(sys.argv) > 1 and sys.argv[1] == "--one-more":
        apdus = apdus + [[0x00, 0xB0, 0x00, 0x10, 0x02]]
    send(connection, apdus)
    connection.disconnect()


main()
