#!/usr/bin/python3
# make_save_cost_file.py KIND PATH SIZE: the files the save-cost benchmark saves a title into, of
# about SIZE bytes, titled "Old":
#   ogg_flac   FLAC in Ogg of stereo noise (ffmpeg; no hole: every page is audio, so that a title that
#              outgrows the header pages renumbers every page behind them);
#   m4a_front  an M4A whose moov stands in front of the media with no room to spare (ffmpeg's
#              +faststart, saved by mutagen without padding), its media grown to SIZE by a hole, so
#              that a title moves the media.
# Run by /usr/bin/python3, which has mutagen.
import struct, subprocess, sys
kind, path, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
def ff(seconds, source, args):
    subprocess.run(['ffmpeg', '-v', 'error', '-y', '-f', 'lavfi', '-i', '%s=d=%d' % (source, seconds), '-ac', '2',
                    '-ar', '44100', '-metadata', 'title=Old'] + args + [path], check=True)
if kind == 'ogg_flac':
    # Noise at 44.1 kHz, 16 bits, stereo: FLAC keeps about 126,400 bytes of it a second.
    ff(max(1, size // 126400), 'anoisesrc', ['-c:a', 'flac', '-f', 'ogg'])
elif kind == 'm4a_front':
    ff(5, 'sine', ['-c:a', 'aac', '-b:a', '128k', '-movflags', '+faststart'])
    from mutagen.mp4 import MP4
    m = MP4(path)
    m['\xa9nam'] = 'Old'
    m.save(padding=lambda info: 0)
    data = open(path, 'rb').read()
    p = 0
    while p + 8 <= len(data):
        n, t = struct.unpack('>I4s', data[p:p + 8])
        if t == b'mdat':
            break
        p += n
    assert t == b'mdat' and p + n == len(data), 'the media does not end the file'
    with open(path, 'r+b') as f:
        f.seek(p)
        f.write(struct.pack('>I', n + size - len(data)))
        f.truncate(size)
else:
    sys.exit('unknown kind ' + kind)
