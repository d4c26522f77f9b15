#!/usr/bin/python3
# Minimal reproductions, through the flat library as a ctypes caller uses it, of saves into a source
# the handle's loads did not read whole (tests/capi/SavesOverUnshownTagsTest.cpp and
# tests/capi/ID3v2SaveIntoOtherContainersTest.cpp hold them as tests). Each case prints what mutagen
# reads before and after.
#
#   repro_unshown_tags.py LIBARDUNE_SO CASE
#
# CASE: memory-then-name | other-file-change | id3v2-into-m4a. With a sanitizer build, preload its run
# time:
#   LD_PRELOAD="$(gcc -print-file-name=libasan.so):$(gcc -print-file-name=libubsan.so)" \
#     ASAN_OPTIONS=detect_leaks=0 /usr/bin/python3 tests/capi/repro_unshown_tags.py build/test/capi/libArdune.so memory-then-name
import ctypes
import os
import shutil
import sys
import tempfile

from mutagen.apev2 import APEv2
from mutagen.id3 import ID3, ParseID3v1, TPUB

HERE = os.path.dirname(os.path.abspath(__file__))
TWO_MP3 = os.path.join(HERE, '..', 'fixtures', 'guard', 'two.mp3')
lib = ctypes.CDLL(sys.argv[1])
case = sys.argv[2]
tmp = tempfile.mkdtemp()
H = ctypes.c_void_p
lib.Varnel_Create.restype = H
for name, args in {
    'Varnel_Free': [H], 'Varnel_Load': [H, ctypes.c_char_p, ctypes.c_int32, ctypes.c_int32],
    'Varnel_LoadFromMemory': [H, ctypes.c_char_p, ctypes.c_int64, ctypes.c_int32, ctypes.c_int32],
    'Varnel_Save': [H, ctypes.c_char_p, ctypes.c_int32], 'Varnel_SaveEx': [H, ctypes.c_char_p, ctypes.c_int32],
    'Varnel_SetTag': [H, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int32],
    'Varnel_SetConfig': [H, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32],
    'Varnel_SetTagLoadPriority': [H, ctypes.POINTER(ctypes.c_int32)],
}.items():
    getattr(lib, name).argtypes = args
    getattr(lib, name).restype = ctypes.c_int32
AUTO, APE, V1, V2 = 1, 2, 4, 5


def w(text):
    return (text + '\0').encode('utf-16-le')


def copy(name):
    path = os.path.join(tmp, name)
    shutil.copy(TWO_MP3, path)
    return path


def show(label, path):
    id3 = ID3(path)
    pictures = ['%s %d bytes' % (f.desc, len(f.data)) for f in id3.getall('APIC')]
    texts = {k: str(v) for k, v in id3.items() if not k.startswith('APIC')}
    try:
        ape = {k: (str(v) if v.kind == 0 else '%d bytes' % len(v.value)) for k, v in APEv2(path).items()}
    except Exception:
        ape = {}
    tail = open(path, 'rb').read()[-128:]
    v1 = {k: str(v) for k, v in (ParseID3v1(tail) or {}).items()} if tail[:3] == b'TAG' else {}
    print('%-7s ID3v2 %s pictures %s\n        APEv2 %s\n        ID3v1 %s' % (label, texts, pictures, ape, v1))


h = lib.Varnel_Create()
if case == 'memory-then-name':
    path = copy('song.mp3')
    show('before', path)
    data = open(path, 'rb').read()
    lib.Varnel_SetConfig(h, 0, 8, AUTO)  # picture parsing off
    print('load from memory (the file\'s bytes)', lib.Varnel_LoadFromMemory(h, data, len(data), AUTO, 0))
    lib.Varnel_SetTag(h, w('TITLE'), w('Edited'), AUTO)
    print('save by the file\'s name', lib.Varnel_Save(h, w(path), AUTO))
    show('after', path)
elif case == 'other-file-change':
    a, b = copy('a.mp3'), copy('b.mp3')
    print('load a ID3v2', lib.Varnel_Load(h, w(a), V2, 0), 'load b APEv2', lib.Varnel_Load(h, w(b), APE, 0))
    t = ID3(a)
    t.add(TPUB(encoding=3, text=['Other program label']))
    t.save(v2_version=3)
    show('a now', a)
    lib.Varnel_SetTag(h, w('TIT2'), w('Edited'), V2)
    print('save a ID3v2', lib.Varnel_SaveEx(h, w(a), V2))
    show('after', a)
elif case == 'id3v2-into-m4a':
    import mutagen
    path = os.path.join(tmp, 'song.m4a')
    shutil.copy(os.path.join(HERE, '..', 'fixtures', 'guard', 'two.m4a'), path)
    print('before', mutagen.File(path).tags.keys())
    print('load', lib.Varnel_Load(h, w(path), AUTO, 0))
    lib.Varnel_SetTag(h, w('TITLE'), w('Edited'), AUTO)
    print('save the list as ID3v2', lib.Varnel_Save(h, w(path), V2), open(path, 'rb').read()[:4])
    try:
        print('after', mutagen.File(path).tags.keys())
    except Exception as e:
        print('after: mutagen cannot read the file:', e)
    os.system('ffmpeg -v error -i %s -f md5 - 2>&1 | tail -2' % path)
else:
    sys.exit('unknown case ' + case)
lib.Varnel_Free(h)
shutil.rmtree(tmp)
