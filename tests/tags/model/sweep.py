#!/usr/bin/python3
# The checks of the save sweep, over the views of tests/tags/preserve/dump.py (mutagen, the raw tag
# blocks, ffprobe and the decoded audio's MD5). Run with /usr/bin/python3.
#
#   sweep.py dump FILE OUT.json
#   sweep.py check BEFORE.json FILE EDIT [ARG]     prints each problem; exit status 1 when any
#
# Edits: "same" (nothing may differ), "title TEXT" (only titles differ, a reader shows TEXT),
# "lyrics LENGTH" (only lyrics differ, a reader shows a text of LENGTH characters), "cover PNG" (only
# pictures differ, a reader shows a picture of the bytes of the file PNG), "cleared TEXT" (everything was deleted,
# then the title set: the stream and the audio are as they were, a reader shows the title).
import base64
import hashlib
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'preserve'))
import dump as views  # noqa: E402

# Items that are not tags: what must stay whatever the edit.
STREAM_SECTIONS = ('mutagen.info', 'ffmpeg')


def is_lyrics(key):
    k = key.lower()
    return k.startswith('uslt') or k.startswith('lyrics') or k in ('\xa9lyr', 'unsyncedlyrics', 'sylt')


def is_picture(section, key):
    k = key.lower()
    return (section == 'mutagen.flac.picture' or k.startswith('apic') or k.startswith('pic') or k == 'covr'
            or k == 'metadata_block_picture' or k.startswith('cover art') or k == 'wm/picture')


def pictures_md5(path):
    # Every picture mutagen finds, as MD5s of their bytes.
    import mutagen
    from mutagen.flac import Picture
    found = set()
    try:
        f = mutagen.File(path)
    except Exception:
        return found
    if f is None:
        return found
    for pic in getattr(f, 'pictures', []) or []:
        found.add(hashlib.md5(pic.data).hexdigest())
    tags = f.tags
    if tags is None:
        return found
    if hasattr(tags, 'getall'):
        for frame in tags.getall('APIC'):
            found.add(hashlib.md5(frame.data).hexdigest())
    elif type(tags).__name__ == 'MP4Tags':
        for cover in tags.get('covr', []):
            found.add(hashlib.md5(bytes(cover)).hexdigest())
    elif hasattr(tags, 'get'):
        for value in tags.get('metadata_block_picture', []) or []:
            try:
                found.add(hashlib.md5(Picture(base64.b64decode(value)).data).hexdigest())
            except Exception:
                pass
    return found


def ape_pictures_md5(path):
    from mutagen.apev2 import APEv2
    found = set()
    try:
        for key, value in APEv2(path).items():
            if value.kind == 1:  # a binary item: a picture behind its description and a zero byte
                data = bytes(value.value)
                found.add(hashlib.md5(data[data.index(b'\0') + 1:] if b'\0' in data else data).hexdigest())
    except Exception:
        pass
    return found


def check(before, path, edit, arg):
    views.items.clear()
    after = views.dump(path)
    problems = []
    if edit == 'cleared':
        b = views.grouped([i for i in before if i[0] in STREAM_SECTIONS], set())
        a = views.grouped([i for i in after if i[0] in STREAM_SECTIONS], set())
        for key in sorted(set(b) | set(a)):
            if b.get(key) != a.get(key):
                problems.append('%s %s: before %s, after %s' % (key[0], key[1], b.get(key), a.get(key)))
        if not any(cls == 'title' and views.core_text(value) == arg for _, _, value, cls in after):
            problems.append('no reader shows the new title %r' % arg)
        return problems
    if edit in ('same', 'title'):
        return views.compare(before, after, 'title', arg) if edit == 'title' else \
            views.compare(before, after, 'delete', 'nothing-of-this-class')
    # Lyrics and pictures: their items may differ, every other item is compared as dump.py does.
    def without(listing):
        out = []
        for section, key, value, cls in listing:
            if edit == 'lyrics' and is_lyrics(key):
                continue
            if edit == 'cover' and is_picture(section, key):
                continue
            # A new picture is a stream of its own for ffprobe (and an MP4 or ID3 reader names it).
            if edit == 'cover' and ((section.startswith('ffprobe.stream') and section not in sections_before) or
                                    (section == 'ffprobe.format' and key == 'nb_streams')):
                continue
            out.append([section, key, value, cls])
        return out
    sections_before = {i[0] for i in before}
    problems = views.compare(without(before), without(after), 'delete', 'nothing-of-this-class')
    if edit == 'lyrics':
        want = int(arg)
        if not any(is_lyrics(key) and len(views.core_text(value)) >= want for _, key, value, _ in after):
            problems.append('no reader shows lyrics of %d characters' % want)
    else:
        with open(arg, 'rb') as fh:
            md5 = hashlib.md5(fh.read()).hexdigest()
        # mutagen shows no pictures of Ogg FLAC: ffprobe's attached picture stream stands for them.
        attached = any(section.startswith('ffprobe.stream') and section not in sections_before and
                       key == 'disposition' and 'attached_pic' in value for section, key, value, _ in after)
        if md5 not in pictures_md5(path) | ape_pictures_md5(path) and not attached:
            problems.append('no reader shows the new picture')
    return problems


def main():
    if sys.argv[1] == 'dump':
        with open(sys.argv[3], 'w') as fh:
            json.dump(views.dump(sys.argv[2]), fh, ensure_ascii=False, indent=0)
        return 0
    with open(sys.argv[2]) as fh:
        before = json.load(fh)
    problems = check(before, sys.argv[3], sys.argv[4], sys.argv[5] if len(sys.argv) > 5 else '')
    for p in problems:
        print(p[:400])
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
