#!/usr/bin/python3
# make_crafted_flac.py KIND PATH: makes PATH, 3 s of a tone as FLAC (ffmpeg) whose metadata is
# crafted as only a hostile file's is: KIND "padding" puts 4,000,000 empty PADDING blocks (16 MB of
# headers) behind STREAMINFO; "application" puts 80,000 empty APPLICATION blocks on each side of
# one 64 KB picture.
import struct, subprocess, sys
kind, path = sys.argv[1], sys.argv[2]
subprocess.run(['ffmpeg', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=3', '-ac', '2',
                '-ar', '44100', '-c:a', 'flac', '-f', 'flac', path], check=True)
data = open(path, 'rb').read()
blocks, at, last = [], 4, False
while not last:
    last = data[at] & 0x80 != 0
    length = int.from_bytes(data[at + 1:at + 4], 'big')
    if data[at] & 0x7F == 0:
        blocks.append(bytes([0]) + data[at + 1:at + 4 + length])
    at += 4 + length
audio = data[at:]
def block(kind, body):
    return bytes([kind]) + len(body).to_bytes(3, 'big') + body
if kind == 'padding':
    blocks += [block(1, b'')] * 4000000
else:
    picture = struct.pack('>III', 3, 0, 0) + bytes(16) + struct.pack('>I', 65536) + b'p' * 65536
    blocks += [block(2, b'test')] * 80000 + [block(6, picture)] + [block(2, b'test')] * 80000
blocks[-1] = bytes([blocks[-1][0] | 0x80]) + blocks[-1][1:]
with open(path, 'wb') as f:
    f.write(b'fLaC' + b''.join(blocks) + audio)
