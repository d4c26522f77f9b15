#!/usr/bin/python3
# Minimal reproductions, through the flat library as a ctypes caller uses it, of Varnel_RemoveTag with
# one format's tag type (tests/tags/model/OneFormatRemovalTest.cpp holds them as tests, there with the
# view's limit lowered to the file's size).
#
#   repro_one_format_removal.py LIBARDUNE_SO CASE
#
# CASE:
#   damaged-mp4   an MP4 cut short, VARNEL_TT_MP4: prints the answer (5 before the removal ran on a
#                 view of the file) and whether the file changed.
#   reads-ogg     a hard-linked Ogg Vorbis file of about 61 MiB with a 3 MiB picture in its comment
#                 header (so under the 64 MiB the view holds), VARNEL_TT_OPUSVORBIS: prints how many
#                 times the file the removal read (rchar in /proc/self/io) and whether the inode stayed.
#   reads-m4a     a hard-linked M4A (moov first) of exactly 64 MiB, VARNEL_TT_MP4: the same.
# The journal of a write-back goes to the user's /var/tmp/ardune-writeback-<uid>. With a sanitizer
# build, preload its run time:
#   LD_PRELOAD="$(gcc -print-file-name=libasan.so):$(gcc -print-file-name=libubsan.so)" \
#     ASAN_OPTIONS=detect_leaks=0 /usr/bin/python3 tests/capi/repro_one_format_removal.py build/test/capi/libArdune.so damaged-mp4
import base64
import ctypes
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
lib = ctypes.CDLL(sys.argv[1])
case = sys.argv[2]
lib.Varnel_RemoveTag.argtypes = [ctypes.c_char_p, ctypes.c_int32]
lib.Varnel_RemoveTag.restype = ctypes.c_int32
MP4, OPUSVORBIS = 6, 7
MiB = 1 << 20


def u16(path):
    return (path + '\0').encode('utf-16-le')


def rchar():
    with open('/proc/self/io') as f:
        for line in f:
            if line.startswith('rchar:'):
                return int(line.split()[1])


def state(path):
    st = os.stat(path)
    with open(path, 'rb') as f:
        return hashlib.sha1(f.read()).hexdigest(), st.st_ino, st.st_mtime_ns


def ffmpeg(*args):
    subprocess.run(['ffmpeg', '-v', 'error', '-y', '-f', 'lavfi'] + list(args), check=True)


def measure(path, tag_type):
    os.link(path, path + '.link')
    os.utime(path, ns=(1500000000 * 10**9, 1500000000 * 10**9))
    size, inode = os.path.getsize(path), os.stat(path).st_ino
    before = rchar()
    answer = lib.Varnel_RemoveTag(u16(path), tag_type)
    read = rchar() - before
    print('size %d, answer %d, read %.2f times the file, inode kept %s'
          % (size, answer, read / size, os.stat(path).st_ino == inode))


tmp = tempfile.mkdtemp()
try:
    if case == 'damaged-mp4':
        with open(os.path.join(HERE, '..', 'fixtures', 'model', 'plain.m4a'), 'rb') as f:
            content = f.read()
        for keep in (8, 12, 100, len(content) // 2, len(content) - 1):
            path = os.path.join(tmp, 'cut%d.m4a' % keep)
            with open(path, 'wb') as f:
                f.write(content[:keep])
            os.utime(path, ns=(1500000000 * 10**9, 1500000000 * 10**9))
            before = state(path)
            answer = lib.Varnel_RemoveTag(u16(path), MP4)
            print('kept %5d bytes: answer %d, file unchanged %s' % (keep, answer, state(path) == before))
    elif case == 'reads-ogg':
        from mutagen.flac import Picture
        from mutagen.oggvorbis import OggVorbis
        path = os.path.join(tmp, 'f.ogg')
        ffmpeg('-i', 'anoisesrc=d=1300:a=0.3', '-ac', '2', '-ar', '44100', '-c:a', 'libvorbis', '-q:a', '10',
               '-fs', str(58 * MiB), '-metadata', 'title=Old', path)
        p = Picture()
        p.type, p.mime, p.data = 3, 'image/png', b'\x89PNG\r\n\x1a\n' + os.urandom(3 * MiB)
        o = OggVorbis(path)
        o['METADATA_BLOCK_PICTURE'] = [base64.b64encode(p.write()).decode()]
        o.save()
        measure(path, OPUSVORBIS)
    elif case == 'reads-m4a':
        path = os.path.join(tmp, 'f.m4a')
        ffmpeg('-i', 'anoisesrc=d=380:a=0.3', '-ac', '2', '-ar', '44100', '-c:a', 'alac', '-movflags', '+faststart',
               '-metadata', 'title=Old', path)
        free = 64 * MiB - os.path.getsize(path)
        with open(path, 'ab') as f:  # a free atom behind the media data: the file is 64 MiB
            f.write(struct.pack('>I', free) + b'free' + b'\0' * (free - 8))
        measure(path, MP4)
    else:
        sys.exit('unknown case ' + case)
finally:
    shutil.rmtree(tmp)
