#!/usr/bin/python3
# Checks the page layer of an Ogg file as the Ogg format defines it, and prints one line per fault:
#   - every page starts with "OggS", version 0, and its CRC is right;
#   - the pages of each logical stream are numbered without gaps from the first;
#   - a page continues a packet (flag 1) exactly when the stream's previous page ended in a lacing
#     value of 255;
#   - a page on which no packet ends has the granule position -1, and a page on which one ends
#     does not.
# Usage: oggpages.py FILE; exit status 1 when a fault was found.
import struct
import sys


def crc_table():
    table = []
    for i in range(256):
        r = i << 24
        for _ in range(8):
            r = ((r << 1) ^ 0x04C11DB7) if r & 0x80000000 else (r << 1)
        table.append(r & 0xFFFFFFFF)
    return table


TABLE = crc_table()


def crc(data):
    c = 0
    for b in data:
        c = ((c << 8) & 0xFFFFFFFF) ^ TABLE[((c >> 24) ^ b) & 0xFF]
    return c


def check(data):
    faults = []
    pos = 0
    streams = {}
    index = 0
    while pos < len(data):
        if data[pos:pos + 4] != b'OggS':
            # Bytes behind the last page (an appended ID3v1 or APE tag) are no pages.
            break
        if pos + 27 > len(data):
            faults.append('page %d at %d: header cut short' % (index, pos))
            break
        version, flags, granule, serial, number, checksum, segments = struct.unpack('<BBqIIIB', data[pos + 4:pos + 27])
        lacing = data[pos + 27:pos + 27 + segments]
        size = 27 + segments + sum(lacing)
        page = data[pos:pos + size]
        where = 'page %d (stream %d, number %d) at %d' % (index, serial, number, pos)
        if len(page) < size:
            faults.append(where + ': cut short')
            break
        if version != 0:
            faults.append(where + ': version %d' % version)
        if crc(page[:22] + b'\0\0\0\0' + page[26:]) != checksum:
            faults.append(where + ': wrong CRC')
        state = streams.get(serial)
        if state is None:
            if not flags & 2:
                faults.append(where + ': first page of its stream without the beginning flag')
            state = {'number': number - 1, 'open': False}
            streams[serial] = state
        if number != (state['number'] + 1) & 0xFFFFFFFF:
            faults.append(where + ': number follows %d' % state['number'])
        continued = bool(flags & 1)
        if continued != state['open']:
            faults.append(where + ': continuation flag %d where the previous page %s' %
                          (continued, 'left a packet open' if state['open'] else 'ended its packet'))
        ends = any(v < 255 for v in lacing)
        if not ends and granule != -1:
            faults.append(where + ': no packet ends here, granule position %d (not -1)' % granule)
        if ends and granule == -1:
            faults.append(where + ': a packet ends here, granule position -1')
        state['number'] = number
        state['open'] = bool(segments) and lacing[-1] == 255
        pos += size
        index += 1
    for serial, state in streams.items():
        if state['open']:
            faults.append('stream %d: its last page leaves a packet open' % serial)
    return faults, index


def main():
    with open(sys.argv[1], 'rb') as fh:
        faults, pages = check(fh.read())
    for f in faults:
        print(f)
    print('%d pages' % pages)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
