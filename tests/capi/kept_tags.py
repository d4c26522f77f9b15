#!/usr/bin/python3
# Whether a save kept every tag and picture it was not asked to change, as mutagen reads them (and the
# LIST INFO chunk of a WAVE file, which mutagen does not read). Run with /usr/bin/python3.
#
#   kept_tags.py print FILE
#   kept_tags.py check BEFORE AFTER EDIT MAIN
#
# EDIT is "none", "title=VALUE" (title items may change, one shows VALUE) or "delete-first-picture"
# (the MAIN section's first picture is gone, every other picture stays). An item or picture AFTER
# holds that BEFORE did not is allowed when BEFORE held its value elsewhere (a save of the merged list
# writes every field and picture into each format it saves). Prints the problems, one a line.
import base64
import hashlib
import struct
import sys

import mutagen
from mutagen.apev2 import APEv2, APENoHeaderError
from mutagen.flac import Picture

TITLES = {'TIT2', 'TITLE', '\xa9nam', 'INAM'}


def picture(data, kind='', mime='', desc=''):
    return 'picture %s %s %s %s' % (kind, mime, desc, hashlib.md5(bytes(data)).hexdigest())


def riff_info(path):
    items = []
    data = open(path, 'rb').read()
    if data[:4] != b'RIFF' or data[8:12] != b'WAVE':
        return items
    pos = 12
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if cid == b'LIST' and body[:4] == b'INFO':
            p = 4
            while p + 8 <= len(body):
                sid, ssize = body[p:p + 4], struct.unpack('<I', body[p + 4:p + 8])[0]
                items.append(('info', sid.decode('latin-1'), body[p + 8:p + 8 + ssize].rstrip(b'\0').decode('latin-1')))
                p += 8 + ssize + (ssize & 1)
        pos += 8 + size + (size & 1)
    return items


def view(path):
    """(section, key, value) items; pictures are items of their own section, in the file's order."""
    items = []
    f = mutagen.File(path)
    tags = f.tags if f is not None else None
    kind = type(f).__name__ if f is not None else ''
    if tags is not None and hasattr(tags, 'getall'):
        for frame in tags.values():
            if frame.FrameID == 'APIC':
                items.append(('id3-pictures', 'APIC', picture(frame.data, frame.type, frame.mime, frame.desc)))
            else:
                text = getattr(frame, 'text', None)
                items.append(('id3', frame.FrameID, '/'.join(str(t) for t in text) if text else str(frame)))
    elif kind == 'MP4':
        for key in tags.keys():
            for v in tags[key]:
                if key == 'covr':
                    items.append(('mp4-pictures', key, picture(v, v.imageformat)))
                else:
                    items.append(('mp4', key, str(v)))
    elif tags is not None:
        for key, v in tags:
            if key.upper() == 'METADATA_BLOCK_PICTURE':
                p = Picture(base64.b64decode(v))
                items.append(('vorbis-pictures', 'PICTURE', picture(p.data, p.type, p.mime, p.desc)))
            else:
                items.append(('vorbis', key.upper(), v))
    for p in getattr(f, 'pictures', []) or []:
        items.append(('vorbis-pictures', 'PICTURE', picture(p.data, p.type, p.mime, p.desc)))
    if path.endswith('.mp3'):
        try:
            for key, v in APEv2(path).items():
                if v.kind == 0:
                    items.append(('ape', key.upper(), str(v)))
                else:
                    items.append(('ape-pictures', key, picture(bytes(v.value).split(b'\0', 1)[-1])))
        except APENoHeaderError:
            pass
    items += riff_info(path)
    return items


def digest(value):
    return value.rsplit(' ', 1)[-1] if value.startswith('picture ') else value


def check(before, after, edit, main):
    problems = []
    title = edit[len('title='):] if edit.startswith('title=') else None
    known = {digest(v) for _, _, v in before}
    pictures_before = {s: [v for s2, _, v in before if s2 == s] for s in {s for s, _, _ in before + after}}
    gone = None
    if edit == 'delete-first-picture':
        main_pictures = pictures_before.get(main, [])
        if not main_pictures:
            problems.append('%s held no picture to delete' % main)
        else:
            gone = digest(main_pictures[0])
            known.discard(gone)

    def grouped(items):
        groups = {}
        for s, k, v in items:
            groups.setdefault((s, k), []).append(v)
        return groups

    b, a = grouped(before), grouped(after)
    for key in sorted(set(b) | set(a)):
        section, name = key
        was, now = b.get(key, []), a.get(key, [])
        if title is not None and name in TITLES:
            continue
        if section.endswith('-pictures'):
            expected = was
            if gone is not None and section == main:
                expected = was[1:]
            if now == expected:
                continue
            if not was and all(digest(v) in known for v in now):
                continue  # pictures of the list written into a format that held none
            problems.append('%s pictures: before %s, after %s' % (section, was, now))
            continue
        if was == now:
            continue
        if not was and all(v in known for v in now):
            continue  # a field of another format written into this one
        problems.append('%s %s: before %s, after %s' % (section, name, was, now))
    if title is not None and not any(name in TITLES and v == title for _, name, v in after):
        problems.append('no title item shows %r' % title)
    if gone is not None and any(digest(v) == gone for s, _, v in after if s.endswith('-pictures')):
        problems.append('the deleted picture is still there')
    return problems


def main():
    if sys.argv[1] == 'print':
        for item in view(sys.argv[2]):
            print(' | '.join(item))
        return 0
    problems = check(view(sys.argv[2]), view(sys.argv[3]), sys.argv[4], sys.argv[5])
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
