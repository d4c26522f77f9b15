#!/usr/bin/python3
# make_audio_file.py KIND PATH SIZE [TITLE]: makes PATH, a file of KIND (mp3_three, mp3, m4a_end,
# m4a_front, wav, flac, ogg_vorbis, opus) of SIZE bytes, tagged with TITLE ("Old title" when not
# given) and the artist "Artist": 5 s of a tone, grown to SIZE by a hole (a sparse region) where the
# format lets one stand, so that a large file costs little disk. The benchmarks that save tags make
# their files with it (run by /usr/bin/python3, which has mutagen).
import sys, struct, subprocess, mutagen
kind, path, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
title = sys.argv[4] if len(sys.argv) > 4 else 'Old title'
def ff(args):
    subprocess.run(['ffmpeg', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=5',
                    '-ac', '2', '-ar', '44100'] + args + [path], check=True)
def boxes(data):
    out, p = [], 0
    while p + 8 <= len(data):
        n, t = struct.unpack('>I4s', data[p:p + 8])
        out.append((p, n, t))
        p += n
    return out
def hole_before(f, at, grow):
    f.seek(at)
    tail = f.read()
    f.truncate(at)
    f.truncate(at + grow)
    f.seek(at + grow)
    f.write(tail)
if kind == 'mp3_three':
    # ID3v2 with 1 KB of room, APEv2 and ID3v1 behind the audio, as taggers leave an MP3.
    ff(['-c:a', 'libmp3lame', '-b:a', '128k', '-id3v2_version', '0', '-write_xing', '0'])
    with open(path, 'r+b') as f:
        end = f.seek(0, 2)
        hole_before(f, end // 2, size - end)
    from mutagen.id3 import ID3, TIT2, TPE1
    from mutagen.apev2 import APEv2
    t = ID3()
    t.add(TIT2(encoding=3, text=title))
    t.add(TPE1(encoding=3, text='Artist'))
    t.save(path, v1=0, v2_version=3, padding=lambda info: 1024)
    a = APEv2()
    a['Title'] = title
    a['REPLAYGAIN_TRACK_GAIN'] = '-6.50 dB'
    a.save(path)
    with open(path, 'ab') as f:
        f.write(b'TAG' + title.encode('latin-1').ljust(30, b'\0')[:30] + b'Artist'.ljust(30, b'\0') + b'\0' * 64 + b'\xff')
elif kind == 'mp3':
    ff(['-c:a', 'libmp3lame', '-b:a', '128k'])
    from mutagen.id3 import ID3, TIT2, TPE1
    t = ID3()
    t.add(TIT2(encoding=3, text=title))
    t.add(TPE1(encoding=3, text='Artist'))
    t.save(path, v1=2, v2_version=3, padding=lambda info: 4096)
    with open(path, 'r+b') as f:
        end = f.seek(0, 2)
        hole_before(f, end - 128, size - end)
elif kind in ('m4a_end', 'm4a_front'):
    ff(['-c:a', 'aac', '-b:a', '128k'] + (['-movflags', '+faststart'] if kind == 'm4a_front' else []))
    from mutagen.mp4 import MP4
    m = MP4(path)
    m['\xa9nam'] = title
    m['\xa9ART'] = 'Artist'
    m.save(padding=lambda info: 0 if kind == 'm4a_end' else 8192)
    data = open(path, 'rb').read()
    b = boxes(data)
    mdat = [x for x in b if x[2] == b'mdat'][0]
    grow = size - len(data)
    with open(path, 'r+b') as f:
        f.seek(mdat[0])
        f.write(struct.pack('>I', mdat[1] + grow))
        hole_before(f, mdat[0] + mdat[1], grow)
elif kind == 'wav':
    ff(['-c:a', 'pcm_s16le'])
    from mutagen.wave import WAVE
    from mutagen.id3 import TIT2, TPE1
    w = WAVE(path)
    w.add_tags()
    w.tags.add(TIT2(encoding=3, text=title))
    w.tags.add(TPE1(encoding=3, text='Artist'))
    w.save()
    data = open(path, 'rb').read()
    p = 12
    while data[p:p + 4] != b'data':
        p += 8 + struct.unpack('<I', data[p + 4:p + 8])[0] + (struct.unpack('<I', data[p + 4:p + 8])[0] & 1)
    n = struct.unpack('<I', data[p + 4:p + 8])[0]
    grow = (size - len(data)) // 4 * 4
    with open(path, 'r+b') as f:
        f.seek(p + 4)
        f.write(struct.pack('<I', n + grow))
        f.seek(4)
        f.write(struct.pack('<I', struct.unpack('<I', data[4:8])[0] + grow))
        hole_before(f, p + 8 + n, grow)
elif kind == 'flac':
    ff(['-c:a', 'flac'])
    from mutagen.flac import FLAC
    m = FLAC(path)
    m['title'] = title
    m['artist'] = 'Artist'
    m.save(padding=lambda info: 8192)
    with open(path, 'r+b') as f:
        f.truncate(size)
elif kind in ('ogg_vorbis', 'opus'):
    ff(['-c:a', 'libvorbis', '-q:a', '4'] if kind == 'ogg_vorbis' else ['-c:a', 'libopus', '-b:a', '96k', '-ar', '48000'])
    m = mutagen.File(path)
    m['title'] = title
    m['artist'] = 'Artist'
    m.save()  # mutagen's own padding: 1 KB and a thousandth of the file
    data = open(path, 'rb').read()
    with open(path, 'r+b') as f:
        hole_before(f, data.rfind(b'OggS'), size - len(data))
