#!/usr/bin/python3
# What other readers see in an audio file, as one JSON list of items, and the comparison of two such
# lists. Run with /usr/bin/python3 (the interpreter that has mutagen).
#
#   dump.py dump FILE OUT.json
#   dump.py print FILE                                   the same items, one a line
#   dump.py compare BEFORE.json AFTER.json title VALUE   only title items may differ; one shows VALUE
#   dump.py compare BEFORE.json AFTER.json delete CLASS  only CLASS items may differ; none is left
#   dump.py check BEFORE.json FILE title VALUE [OUT.json]   FILE's items compared as with compare (also
#   dump.py check BEFORE.json FILE delete CLASS [OUT.json]  with delete) in one process; OUT.json gets them
#
# Every item is [section, key, value, class]. The sections are mutagen's view (stream information,
# tags, FLAC pictures and other metadata blocks), and raw views of what peers skip, rename or refuse:
# APE items with any key, the ID3v1 block, a leading ID3v2 tag where mutagen reads none, the chunks of
# RIFF/RF64/AIFF and DSDIFF files (LIST INFO items, bext and cart fields, ID3 chunks of any name,
# every other chunk by its bytes), the MP4 item atoms (data type, width and bytes of each value), the
# ASF content description (present-but-empty texts included); then ffprobe's format and streams and
# the MD5 of the decoded audio. The class names the common field an item carries (title, artist,
# track, total), so that a change of one field may be allowed while everything else must stay.
import base64
import hashlib
import json
import struct
import subprocess
import sys

import mutagen
from mutagen.apev2 import APEv2

BIG = 48  # longer byte values are shown by length and MD5


def show(v):
    if isinstance(v, (bytes, bytearray)):
        v = bytes(v)
        if len(v) <= BIG:
            return 'hex:' + v.hex()
        return 'bytes:%d:%s' % (len(v), hashlib.md5(v).hexdigest())
    if isinstance(v, (list, tuple)):
        return '[' + ', '.join(show(x) for x in v) + ']'
    if isinstance(v, float):
        return '%.4f' % v
    if isinstance(v, str):
        return v
    if v is None or isinstance(v, (int, bool)):
        return repr(v)
    if isinstance(getattr(v, 'text', None), str):
        return v.text  # an ID3 time stamp
    return '%s(%s)' % (type(v).__name__, show(getattr(v, '__dict__', None) or str(v)))


CLASSES = {
    'title': {'tit2', 'tt2', 'title', '\xa9nam', 'inam', 'id3v1.title', 'asf.title'},
    'artist': {'tpe1', 'tp1', 'artist', '\xa9art', 'iart', 'id3v1.artist', 'asf.author'},
    'track': {'trck', 'trk', 'tracknumber', 'track', 'trkn', 'itrk', 'iprt', 'wm/tracknumber', 'wm/track',
              'id3v1.track'},
    'total': {'totaltracks', 'tracktotal', 'txxx:totaltracks', 'txxx:tracktotal'},
}


def classify(key):
    k = key.lower()
    for name, keys in CLASSES.items():
        if k in keys:
            return name
    return ''


items = []


def add(section, key, value, cls=None):
    items.append([section, key, show(value), classify(key) if cls is None else cls])


# ---- mutagen ----------------------------------------------------------------------------------

def id3_frame(frame):
    values = []
    for spec in list(frame._framespec) + list(getattr(frame, '_optionalspec', [])):
        # The text encoding is the writer's choice; the texts themselves are compared.
        if hasattr(frame, spec.name) and spec.name != 'encoding':
            values.append('%s=%s' % (spec.name, show(getattr(frame, spec.name))))
    return '; '.join(values)


def mutagen_view(path):
    try:
        f = mutagen.File(path)
    except Exception as e:  # a file mutagen refuses is shown as such
        add('mutagen', 'error', type(e).__name__)
        return
    if f is None:
        add('mutagen', 'kind', 'none')
        return
    add('mutagen', 'kind', type(f).__name__)
    info = f.info
    for name in ('length', 'channels', 'sample_rate', 'bits_per_sample', 'codec', 'codec_description',
                 'version', 'mode', 'layer', 'sketchy', 'md5_signature', 'total_samples', 'min_blocksize',
                 'max_blocksize'):
        # An MP3 file's length without a Xing header is mutagen's estimate from the file size.
        if hasattr(info, name) and not (name == 'length' and type(f).__name__ == 'MP3'):
            v = getattr(info, name)
            add('mutagen.info', name, round(v, 2) if isinstance(v, float) else v, '')
    tags = f.tags
    kind = type(tags).__name__ if tags is not None else ''
    if tags is None or isinstance(tags, APEv2):
        pass  # APEv2 is shown by its own section
    elif kind in ('ID3', '_WaveID3', '_IFFID3', 'ID3FileType', '_DSFID3', '_DSDIFFID3') or hasattr(tags, 'getall'):
        for frame in tags.values():
            add('mutagen.id3', frame.HashKey, id3_frame(frame), classify(frame.FrameID))
    elif kind == 'MP4Tags':
        for key in tags.keys():
            values = tags[key]
            # mutagen gives a boolean item (pgap, cpil, pcst, hdvd) as a plain bool, not as a list
            for v in (values if isinstance(values, list) else [values]):
                extra = ''
                if hasattr(v, 'imageformat'):
                    extra = ' imageformat=%d' % v.imageformat
                if hasattr(v, 'dataformat'):
                    extra = ' dataformat=%d version=%d' % (v.dataformat, v.version)
                field = key.split(':')[-1] if key.startswith('----') else key
                add('mutagen.mp4', key, show(v) + extra, classify(field))
    elif kind == 'ASFTags':
        for key, v in tags:
            add('mutagen.asf', key, '%s:%s' % (type(v).__name__, show(v.value)),
                'artist' if key.lower() == 'author' else classify(key))
    elif hasattr(tags, 'vendor') or kind.startswith('VC') or 'Comment' in kind:
        # Vorbis comments: names are case-insensitive; values of one name keep their order.
        for key, v in tags:
            k = key.upper()
            if k == 'METADATA_BLOCK_PICTURE':
                try:
                    v = base64.b64decode(v)
                except Exception:
                    pass
            add('mutagen.vorbis', k, v)
    else:
        for key in tags.keys():
            add('mutagen.' + kind, key, tags[key])
    for i, pic in enumerate(getattr(f, 'pictures', []) or []):
        add('mutagen.flac.picture', str(i), 'type=%d mime=%s desc=%s %dx%d depth=%d colors=%d data=%s' % (
            pic.type, pic.mime, pic.desc, pic.width, pic.height, pic.depth, pic.colors, show(pic.data)), '')
    for block in getattr(f, 'metadata_blocks', []) or []:
        code = getattr(block, 'code', None)
        if code in (0, 1, 4, 6):  # stream info, padding, comments and pictures are shown above
            continue
        try:
            data = block.write()
        except Exception:
            data = getattr(block, 'data', b'')
        add('mutagen.flac.block', str(code), data, '')


def ape_view(data):
    # APEv1/APEv2 read from the bytes: mutagen refuses keys that APEv2 forbids, which files still hold.
    pos = data.rfind(b'APETAGEX')
    while pos >= 0:
        version, size, count, flags = struct.unpack('<IIII', data[pos + 8:pos + 24])
        if not flags & 0x20000000 and 32 <= size <= pos + 32:
            break
        pos = data.rfind(b'APETAGEX', 0, pos)
    if pos < 0:
        return
    p = pos + 32 - size
    for _ in range(count):
        if p + 8 > pos:
            add('apev2', 'error', 'item past the footer', '')
            return
        length, iflags = struct.unpack('<II', data[p:p + 8])
        end = data.find(b'\0', p + 8, pos)
        if end < 0:
            add('apev2', 'error', 'key without end', '')
            return
        key = data[p + 8:end].decode('utf-8', 'replace')
        value = data[end + 1:end + 1 + length]
        kind = ('text', 'binary', 'link', 'reserved')[(iflags >> 1) & 3]
        # APEv1 texts are in the ANSI code page, APEv2 texts in UTF-8.
        coding = 'utf-8' if version >= 2000 else 'cp1252'
        shown = show(value) if kind == 'binary' else value.rstrip(b'\0').decode(coding, 'replace')
        add('apev2', key.lower(), '%s:%s' % (kind, shown), classify(key))
        p = end + 1 + length


def id3_bytes(section, body):
    import io
    from mutagen.id3 import ID3
    try:
        tag = ID3(fileobj=io.BytesIO(body))
    except Exception as e:
        add(section, 'error', type(e).__name__, '')
        return
    for frame in tag.values():
        add(section, frame.HashKey, id3_frame(frame), classify(frame.FrameID))


# ---- raw blocks --------------------------------------------------------------------------------

def text(b):
    b = b.split(b'\0')[0]
    try:
        return b.decode('utf-8').rstrip(' ')
    except UnicodeDecodeError:
        return b.decode('latin-1').rstrip(' ')


def id3v1_view(data):
    if len(data) < 128 or data[-128:-125] != b'TAG' or data[-131:-123] == b'APETAGEX':
        return  # none, or the "TAG" of an APE tag's header that ends 128 bytes before the end
    t = data[-128:]
    for name, value in (('title', text(t[3:33])), ('artist', text(t[33:63])), ('album', text(t[63:93])),
                        ('year', text(t[93:97])), ('genre', genre_name(t[127]))):
        if value:
            add('id3v1', 'id3v1.' + name, value)
    if t[125] == 0 and t[126] != 0:
        if text(t[97:125]):
            add('id3v1', 'id3v1.comment', text(t[97:125]))
        add('id3v1', 'id3v1.track', t[126])
    elif text(t[97:127]):
        add('id3v1', 'id3v1.comment', text(t[97:127]))


def genre_name(number):
    from mutagen._constants import GENRES
    return '%d (%s)' % (number, GENRES[number]) if number < len(GENRES) else ''


BEXT = ((256, 'Description'), (32, 'Originator'), (32, 'OriginatorReference'), (10, 'OriginationDate'),
        (8, 'OriginationTime'), (8, '<Q:TimeReference'), (2, '<H:Version'), (64, 'UMID'),
        (2, '<h:LoudnessValue'), (2, '<h:LoudnessRange'), (2, '<h:MaxTruePeakLevel'),
        (2, '<h:MaxMomentaryLoudness'), (2, '<h:MaxShortTermLoudness'), (180, 'Reserved'))
CART = ((4, 'Version'), (64, 'Title'), (64, 'Artist'), (64, 'CutID'), (64, 'ClientID'), (64, 'Category'),
        (64, 'Classification'), (64, 'OutCue'), (10, 'StartDate'), (8, 'StartTime'), (10, 'EndDate'),
        (8, 'EndTime'), (64, 'ProducerAppID'), (64, 'ProducerAppVersion'), (64, 'UserDef'),
        (4, '<i:LevelReference')) + tuple((8, 'PostTimer%d' % i) for i in range(8)) + \
       ((276, 'Reserved'), (1024, 'URL'))


def fixed_fields(section, body, layout, rest):
    pos = 0
    for size, name in layout:
        part = body[pos:pos + size]
        pos += size
        if ':' in name:
            fmt, name = name.split(':')
            value = struct.unpack(fmt, part.ljust(size, b'\0'))[0]
        elif name in ('UMID', 'Reserved') or name.startswith('PostTimer'):
            value = part.rstrip(b'\0')
        else:
            value = text(part)
        add(section, name, value, '')
    add(section, rest, text(body[pos:]), '')


def iff_view(data):
    if len(data) < 12:
        return
    # An ID3v2 tag in front of the RIFF header is skipped, as the readers do.
    start = 0
    if data[:3] == b'ID3' and len(data) > 10:
        start = 10 + ((data[6] << 21) | (data[7] << 14) | (data[8] << 7) | data[9])
    head = data[start:start + 12]
    if head[:4] in (b'RIFF', b'RF64') and head[8:12] == b'WAVE':
        little = True
    elif head[:4] == b'FORM' and head[8:12] in (b'AIFF', b'AIFC'):
        little = False
    else:
        return
    sizes = {}
    pos = start + 12
    # Bytes behind the RIFF (FORM) size are no chunks: an APE or ID3v1 tag appended to the file.
    declared = struct.unpack('<I' if little else '>I', head[4:8])[0]
    end = len(data) if head[:4] == b'RF64' else min(len(data), start + 8 + declared)
    order = []
    while pos + 8 <= end:
        cid = data[pos:pos + 4]
        size = struct.unpack('<I' if little else '>I', data[pos + 4:pos + 8])[0]
        if cid == b'ds64':
            sizes['data'] = struct.unpack('<Q', data[pos + 16:pos + 24])[0]
        if size == 0xFFFFFFFF and cid == b'data':
            size = sizes.get('data', len(data) - pos - 8)
        body = data[pos + 8:pos + 8 + size]
        name = cid.decode('latin-1')
        if cid == b'LIST' and body[:4] == b'INFO':
            p = 4
            while p + 8 <= len(body):
                iid = body[p:p + 4].decode('latin-1')
                isz = struct.unpack('<I', body[p + 4:p + 8])[0]
                raw = body[p + 8:p + 8 + isz].split(b'\0')[0]
                try:
                    value = raw.decode('utf-8')
                except UnicodeDecodeError:
                    value = raw.decode('cp1252', 'replace')
                add('riff.INFO', iid, value)
                p += 8 + isz + (isz & 1)
        elif cid == b'bext':
            fixed_fields('riff.bext', body, BEXT, 'CodingHistory')
        elif cid == b'cart':
            fixed_fields('riff.cart', body, CART, 'TagText')
        elif body[:3] == b'ID3':
            # mutagen reads only the "id3 " chunk, and nothing of RF64 files.
            id3_bytes('iff.id3.' + name, body)
        elif cid == b'ds64':
            pass  # sizes
        else:
            add('iff.chunk', name, body, '')
            order.append(name)
        pos += 8 + size + (size & 1)
    add('iff', 'order', ' '.join(order), '')


def mp4_view(data):
    def atoms(pos, end):
        while pos + 8 <= end:
            size, name = struct.unpack('>I4s', data[pos:pos + 8])
            head = 8
            if size == 1:
                size = struct.unpack('>Q', data[pos + 8:pos + 16])[0]
                head = 16
            elif size == 0:
                size = end - pos
            if size < head or pos + size > end:
                return
            yield name, pos + head, pos + size
            pos += size

    def find(pos, end, path):
        for name, body, stop in atoms(pos, end):
            if name == path[0]:
                if len(path) == 1:
                    return body, stop
                inner = body + 4 if name == b'meta' else body
                return find(inner, stop, path[1:])
        return None

    if data[4:8] != b'ftyp':
        return
    found = find(0, len(data), [b'moov', b'udta', b'meta', b'ilst'])
    if not found:
        return
    for name, body, stop in atoms(*found):
        key = name.decode('latin-1')
        values = []
        for sub, sbody, sstop in atoms(body, stop):
            if sub == b'mean' or sub == b'name':
                key += ':' + data[sbody + 4:sstop].decode('utf-8', 'replace')
            elif sub == b'data':
                flags = struct.unpack('>I', data[sbody:sbody + 4])[0]
                values.append('type=%d len=%d %s' % (flags & 0xFFFFFF, sstop - sbody - 8, show(data[sbody + 8:sstop])))
            else:
                values.append('%s:%s' % (sub.decode('latin-1'), show(data[sbody:sstop])))
        cls = classify(key.split(':')[-1] if key.startswith('----') else key)
        for v in values:
            add('mp4.ilst', key, v, cls)


def dff_view(data):
    # DSDIFF: 64-bit big-endian chunk sizes; the ID3 chunk is one of the top-level chunks.
    if data[:4] != b'FRM8' or data[12:16] != b'DSD ':
        return
    pos = 16
    while pos + 12 <= len(data):
        cid = data[pos:pos + 4]
        size = struct.unpack('>Q', data[pos + 4:pos + 12])[0]
        body = data[pos + 12:pos + 12 + size]
        if cid == b'ID3 ':
            id3_bytes('dff.id3', body)
        else:
            add('iff.chunk', cid.decode('latin-1'), body, '')
        pos += 12 + size + (size & 1)


ASF_HEADER = bytes.fromhex('3026b2758e66cf11a6d900aa0062ce6c')
ASF_CONTENT = bytes.fromhex('3326b2758e66cf11a6d900aa0062ce6c')


def asf_view(data):
    if data[:16] != ASF_HEADER:
        return
    count = struct.unpack('<I', data[24:28])[0]
    pos = 30
    for _ in range(count):
        if pos + 24 > len(data):
            return
        guid = data[pos:pos + 16]
        size = struct.unpack('<Q', data[pos + 16:pos + 24])[0]
        if size < 24:
            return
        if guid == ASF_CONTENT:
            lengths = struct.unpack('<5H', data[pos + 24:pos + 34])
            p = pos + 34
            for name, n in zip(('Title', 'Author', 'Copyright', 'Description', 'Rating'), lengths):
                if n:
                    add('asf.content', 'asf.' + name.lower(), data[p:p + n].decode('utf-16-le', 'replace').rstrip('\0'))
                p += n
        pos += size


# ---- ffprobe and the decoded audio -------------------------------------------------------------

def ffprobe_view(path):
    out = subprocess.run(['ffprobe', '-v', 'warning', '-show_format', '-show_streams', '-of', 'json', path],
                         capture_output=True, text=True, errors='replace')
    try:
        probe = json.loads(out.stdout or '{}')
    except ValueError:
        probe = {}
    # A duration that ffprobe estimates from the file size changes with the size of the tags.
    estimated = 'Estimating duration' in out.stderr
    fmt = probe.get('format', {})
    for name in ('format_name', 'nb_streams', 'duration'):
        if name in fmt and not (estimated and name == 'duration'):
            add('ffprobe.format', name, fmt[name], '')
    # ffprobe names ID3v2.2 frames by their own identifiers and later versions' frames by field
    # names; mutagen shows both as v2.4 frames, so only mutagen's view of a v2.2 tag is compared.
    v22 = open(path, 'rb').read(4) == b'ID3\x02'
    for key, v in fmt.get('tags', {}).items():
        if not v22:
            add('ffprobe.format.tags', key.lower(), v)
    for s in probe.get('streams', []):
        section = 'ffprobe.stream%d' % s.get('index', 0)
        for key, v in s.items():
            if key == 'tags':
                # The tags of a picture stream name the picture, not the track.
                picture = s.get('disposition', {}).get('attached_pic')
                for tkey, tv in v.items():
                    add(section + '.tags', tkey.lower(), tv, '' if picture else None)
            elif key == 'disposition':
                add(section, key, ','.join(k for k, on in sorted(v.items()) if on), '')
            elif key == 'extradata_size' and fmt.get('format_name') == 'ogg':
                pass  # the codec's header packets, the comment packet among them
            elif not (estimated and key in ('duration', 'duration_ts')):
                add(section, key, v, '')
    md5 = subprocess.run(['ffmpeg', '-v', 'error', '-i', path, '-map', '0:a', '-f', 'md5', '-'],
                         capture_output=True, text=True, errors='replace').stdout.strip()
    add('ffmpeg', 'decoded audio', md5 or 'none', '')


def dump(path):
    with open(path, 'rb') as fh:
        data = fh.read()
    mutagen_view(path)
    if data[:3] == b'ID3' and not any(i[1] == 'kind' and i[2] == 'MP3' for i in items):
        id3_bytes('id3v2.leading', data)  # in front of FLAC, Musepack and others mutagen reads no ID3v2
    ape_view(data)
    dff_view(data)
    id3v1_view(data)
    iff_view(data)
    mp4_view(data)
    asf_view(data)
    ffprobe_view(path)
    return items


# ---- comparison --------------------------------------------------------------------------------

def grouped(listing, skip):
    out = {}
    for section, key, value, cls in listing:
        if cls in skip:
            continue
        out.setdefault((section, key), []).append(value)
    return out


def same(old, new):
    # Both lists of values are equal; a character that a reader could not decode before (U+FFFD)
    # stands for any one character.
    if old == new:
        return True
    if old is None or new is None or len(old) != len(new):
        return False
    for o, n in zip(old, new):
        if len(o) != len(n) or any(a != b and a != '\ufffd' for a, b in zip(o, n)):
            return False
    return True


def core_text(value):
    # The text of a value without its reader's wrapping (ID3 frame fields, APE value kinds).
    if 'text=[' in value:
        return value.split('text=[', 1)[1].rsplit(']', 1)[0]
    for prefix in ('text:', 'ASFUnicodeAttribute:', 'hex:'):
        if value.startswith(prefix):
            return value[len(prefix):]
    return value


def total_only(value):
    # An MP4 number pair whose number is 0 holds a total alone (iTunes' form of "of 12"): mutagen's
    # [0, 12], the item bytes 0000 0000 000c, ffprobe's "0/12".
    text = core_text(value.split(' hex:', 1)[-1] if ' hex:' in value else value)
    if text.startswith('[0, ') or text.startswith('0/'):
        return True
    return len(text) >= 12 and all(c in '0123456789abcdef' for c in text) and text[:8] == '00000000'


def compare(before, after, mode, arg):
    changing = {'title'} if mode == 'title' else {arg}
    if mode == 'delete' and arg == 'track':
        changing.add('total')  # the total goes with the number it is stored with
    b, a = grouped(before, changing), grouped(after, changing)
    problems = []
    # An item that the file did not hold under that name before may be added when its text is one the
    # file held elsewhere: a merged save writes every field into each format it saves.
    known = '\n'.join(value for _, _, value, _ in before)
    def held(value):
        # The text as a whole, or each of several values (an ID3 frame lists them with ", ") where
        # another format keeps them apart (an APEv2 item of several values, repeated comments).
        text = core_text(value)
        return text in known or all(part in known for part in text.split(', '))

    for key in sorted(set(b) | set(a)):
        if key not in b and all(held(v) for v in a[key]):
            continue
        if not same(b.get(key), a.get(key)):
            problems.append('%s %s: before %s, after %s' % (key[0], key[1], b.get(key, '(none)'), a.get(key, '(none)')))
    if mode == 'title':
        if not any(cls == 'title' and core_text(value) == arg for _, _, value, cls in after):
            problems.append('no reader shows the new title %r' % arg)
    else:
        left = [(s, k, v) for s, k, v, cls in after if cls == arg and not (k in ('trkn', 'track') and total_only(v))]
        if left:
            problems.append('%s still there after deleting it: %s' % (arg, left))
    return problems


def main():
    if sys.argv[1] == 'dump':
        with open(sys.argv[3], 'w') as fh:
            json.dump(dump(sys.argv[2]), fh, ensure_ascii=False, indent=0)
        return 0
    if sys.argv[1] == 'print':
        for item in dump(sys.argv[2]):
            print(' | '.join(str(x) for x in item))
        return 0
    with open(sys.argv[2]) as fh:
        before = json.load(fh)
    if sys.argv[1] == 'check':
        text = json.dumps(dump(sys.argv[3]), ensure_ascii=False, indent=0)
        if len(sys.argv) > 6:
            with open(sys.argv[6], 'w') as fh:
                fh.write(text)
        after = json.loads(text)  # as compare reads it
    else:
        with open(sys.argv[3]) as fh:
            after = json.load(fh)
    problems = compare(before, after, sys.argv[4], sys.argv[5])
    for p in problems:
        print(p)
    print('%d items compared' % len(before))
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
