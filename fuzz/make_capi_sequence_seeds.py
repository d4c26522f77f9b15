#!/usr/bin/env python3
"""Writes the seed inputs of capi_sequence_fuzz into fuzz/corpus/capi_sequence_fuzz/: call sequences
over files of tests/fixtures. An input is the number of calls, five bytes per call (what, tag type,
index or name, value, number; see the target) and the file image."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "tests", "fixtures")
OUT = os.path.join(HERE, "corpus", "capi_sequence_fuzz")

# What (the target's switch), by name.
LOAD, GET_TAG, GET_TAG_EX, GET_BY_INDEX, COUNT, GET_DATA, SET_TAG, SET_EX, ADD_EX, ADD_TAG, DELETE_TAG, \
    DELETE_BY_INDEX, SET_DATA, GET_COVER, GET_COVER2, DELETE_COVER, SET_COVER, ADD_COVER, SAVE, SAVE_EX, \
    CONFIG, VENDOR, ATTRIBUTES, REMOVE, POST_TIMER, PRIORITY, SAVE_KEEP = range(27)
# Name indexes of the target's table.
TITLE, ARTIST, FREEFORM, NAM, COVR, APIC, TIT2, COMM, PICTURE_COMMENT = range(9)
POST_TIMER1 = 12


def call(what, tag_type, index=0, value=0, number=0):
    return bytes([what, tag_type + 1, index, value, number])


def seed(name, fixture, calls):
    data = open(os.path.join(FIXTURES, fixture), "rb").read()
    assert len(calls) <= 64
    with open(os.path.join(OUT, "seed-" + name), "wb") as f:
        f.write(bytes([len(calls)]) + b"".join(calls) + data)


os.makedirs(OUT, exist_ok=True)
# Three Ogg pictures added (an even number: no name, so they stay pictures), saved and read; two others deleted,, the kept one read again and again.
seed("ogg-pictures", "ogginplace/vorbis_oggenc.ogg",
     [call(ADD_COVER, 7, 2, 1, 4), call(ADD_COVER, 7, 2, 2, 6), call(ADD_COVER, 7, 2, 3, 8), call(SAVE_EX, 7),
      call(GET_COVER, 7, 0), call(GET_COVER, 7, 1), call(GET_COVER, 7, 2), call(DELETE_COVER, 7, 0),
      call(DELETE_COVER, 7, 1), call(GET_COVER, 7, 0), call(GET_COVER, 7, 0), call(SET_COVER, 7, 1, 4, 1),
      call(GET_COVER, 7, 1), call(SAVE, 1), call(GET_COVER, 1, 0)])
# FLAC pictures: one read, more added behind it, another changed and deleted; a merged save.
seed("flac-pictures", "flac/picture.flac",
     [call(GET_COVER, 3, 0), call(ADD_COVER, 3, 2, 1, 3), call(ADD_COVER, 3, 2, 2, 3), call(ADD_COVER, 3, 2, 3, 3),
      call(ADD_COVER, 3, 2, 4, 3), call(ADD_COVER, 3, 2, 5, 3), call(SET_COVER, 3, 2, 1, 1),
      call(DELETE_COVER, 3, 1), call(GET_COVER, 3, 0), call(GET_COVER, 1, 0), call(ADD_COVER, 1, 2, 2, 3),
      call(SET_TAG, 1, TITLE, 1), call(SET_DATA, 3, 0, 2, 200), call(SAVE, 1), call(GET_TAG, 1, TITLE)])
# MP4 freeform items with and without mean and name, data types beyond 24 bits.
seed("mp4-freeform", "mp4/mutagen.m4a",
     [call(SET_EX, 6, FREEFORM, 1, 1), call(SET_EX, 6, FREEFORM, 0, 1), call(SET_EX, 6, FREEFORM, 3, 1),
      call(ADD_EX, 6, FREEFORM, 2, 1), call(ADD_TAG, 6, FREEFORM, 1), call(SET_TAG, 6, FREEFORM, 1),
      call(SET_DATA, 6, 0, 1, 215), call(GET_BY_INDEX, 6, 3), call(SAVE_EX, 6), call(GET_COVER, 6, 0),
      call(ADD_COVER, 6, 2, 1, 0), call(DELETE_COVER, 6, 0), call(SAVE, 1)])
# An item read without its name, then a title edit saved through the merged list and MP4 alone.
seed("mp4-name-overrun", "mp4/freeform_name_overrun.m4a",
     [call(SET_TAG, 1, TITLE, 1), call(SAVE, 1), call(GET_BY_INDEX, 6, 4), call(SET_TAG, 6, NAM, 2),
      call(SAVE_EX, 6), call(GET_TAG, 1, TITLE)])
# ID3v2 pictures and frames.
seed("id3v2-pictures", "id3v2/ffmpeg_v24_apic.mp3",
     [call(GET_COVER, 5, 0), call(ADD_COVER, 5, 2, 1, 3), call(ADD_COVER, 5, 2, 2, 250), call(SET_COVER, 5, 1, 3, 4),
      call(GET_COVER, 5, 1), call(DELETE_TAG, 5, APIC), call(SET_EX, 5, COMM, 1, 3), call(GET_TAG_EX, 5, COMM),
      call(SAVE_EX, 5), call(GET_COVER, 5, 0), call(REMOVE, 5)])
# WAV post timers and item formats.
seed("wav-cart", "wav/cart.wav",
     [call(POST_TIMER, 8, 1, 6, 1), call(GET_TAG, 8, POST_TIMER1), call(SET_DATA, 8, 0, 1, 200),
      call(SET_DATA, 8, 0, 1, 1), call(GET_DATA, 8, 0), call(SAVE_EX, 8), call(ATTRIBUTES, 1, 0, 0, 4)])
# APEv2 pictures and item formats.
seed("ape-cover", "ape/cover.ape",
     [call(GET_COVER, 2, 0), call(SET_DATA, 2, 0, 1, 200), call(GET_DATA, 2, 0), call(ADD_COVER, 2, 2, 1, 1),
      call(DELETE_BY_INDEX, 2, 0), call(GET_COVER, 2, 0), call(SAVE_EX, 2), call(PRIORITY, 1, 1, 2, 3),
      call(CONFIG, 1, 0, 1, 7), call(VENDOR, 3, 0, 1, 1)])
# Pictures read, then the handle saved again and again (the saved image taken as the next source,
# number odd: the merged list written into the format), a merged picture added and replaced
# between saves: the pictures read keep their bytes.
for name, fixture, kind in [("mp4-saves", "mp4/mutagen.m4a", 6), ("flac-saves", "flac/picture.flac", 3),
                            ("ogg-saves", "ogginplace/vorbis_oggenc.ogg", 7),
                            ("id3v2-saves", "id3v2/ffmpeg_v24_apic.mp3", 5)]:
    seed(name, fixture,
         [call(ADD_COVER, 1, 2, 1, 3), call(SAVE_KEEP, 1, 0, 1, 1), call(GET_COVER, kind, 0), call(GET_COVER, 1, 0),
          call(GET_COVER, kind, 1), call(SAVE_KEEP, 1, 0, 1, 1), call(SAVE_KEEP, 1, 0, 1, 1),
          call(SET_COVER, 1, 1, 3, 3), call(SAVE_KEEP, 1, 0, 1, 1), call(GET_COVER, kind, 0), call(SAVE_KEEP, 1, 0, 1, 1),
          call(SAVE_KEEP, kind, 0, 0, 0), call(GET_COVER, kind, 0)])
# Pictures of each format read, the merged ones deleted, then that format loaded alone again and
# again from the same image (merged into the list or not): the pictures read keep their bytes.
for name, fixture, kind in [("mp4-reload", "mp4/mutagen.m4a", 6), ("flac-reload", "flac/picture.flac", 3),
                            ("ogg-reload", "ogginplace/vorbis_oggenc.ogg", 7),
                            ("id3v2-reload", "id3v2/ffmpeg_v24_apic.mp3", 5), ("ape-reload", "ape/cover.ape", 2)]:
    seed(name, fixture,
         [call(ADD_COVER, kind, 2, 1, 3), call(SAVE_KEEP, kind, 0, 1, 0), call(LOAD, 1, 0, 1, 1),
          call(GET_COVER, kind, 0), call(GET_COVER, kind, 1), call(DELETE_COVER, 1, 0), call(DELETE_COVER, 1, 0),
          call(LOAD, kind, 0, 0, 0), call(GET_COVER, kind, 0), call(LOAD, kind, 0, 1, 0), call(GET_COVER, kind, 1),
          call(SET_COVER, kind, 0, 2, 3), call(LOAD, kind, 0, 0, 0), call(GET_COVER, kind, 0)])
