#!/usr/bin/python3
# make_cover_file.py KIND PATH COVER_BYTES [PICTURES]: makes PATH, 3 s of a tone as KIND (mp3, flac,
# flac_tight: a FLAC without padding, or m4a) titled "Title", with PICTURES (1 by default) front covers of COVER_BYTES bytes each: a JPEG
# start marker followed by random bytes (a photograph barely compresses). The MP3 gets them as
# ID3v2.3 APIC frames, the FLAC as PICTURE blocks, the M4A (its moov behind the audio, as ffmpeg
# writes it) as data elements of its "covr" item (mutagen, run by /usr/bin/python3).
import os, sys, subprocess
kind, path, cover = sys.argv[1], sys.argv[2], int(sys.argv[3])
count = int(sys.argv[4]) if len(sys.argv) > 4 else 1
codec = {'mp3': ['-c:a', 'libmp3lame', '-id3v2_version', '0', '-write_xing', '0', '-f', 'mp3'],
         'flac': ['-c:a', 'flac', '-f', 'flac'], 'flac_tight': ['-c:a', 'flac', '-f', 'flac'],
         'm4a': ['-c:a', 'aac', '-b:a', '64k', '-f', 'ipod']}[kind]
subprocess.run(['ffmpeg', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=3', '-ac', '2',
                '-ar', '44100'] + codec + [path], check=True)
pictures = [b'\xff\xd8\xff\xe0' + os.urandom(cover - 4) for _ in range(count)]
if kind == 'mp3':
    from mutagen.id3 import ID3, TIT2, APIC
    t = ID3()
    t.add(TIT2(encoding=3, text='Title'))
    for i, data in enumerate(pictures):
        t.add(APIC(encoding=0, mime='image/jpeg', type=3 if i == 0 else 20, desc=str(i), data=data))
    t.save(path, v1=0, v2_version=3)
elif kind == 'm4a':
    from mutagen.mp4 import MP4, MP4Cover
    m = MP4(path)
    m['\xa9nam'] = 'Title'
    m['covr'] = [MP4Cover(data, MP4Cover.FORMAT_JPEG) for data in pictures]
    m.save()
else:
    from mutagen.flac import FLAC, Picture
    f = FLAC(path)
    f['title'] = 'Title'
    for i, data in enumerate(pictures):
        p = Picture()
        p.type, p.mime, p.desc, p.data = 3 if i == 0 else 20, 'image/jpeg', str(i), data
        f.add_picture(p)
    f.save(padding=(lambda info: 0) if kind == 'flac_tight' else None)
