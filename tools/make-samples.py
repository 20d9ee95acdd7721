#!/usr/bin/python3
"""Writes the sample songs of samples/: short Standard MIDI Files of
public-domain melodies (Japanese and European folk tunes, Beethoven), each
with a Japanese title in Shift_JIS as the first event of its first track, so
that the player's title display has Japanese text to show.

    /usr/bin/python3 tools/make-samples.py [output folder]   (default: samples/)

Needs mido (Debian python3-mido). The output is the same on every run.
"""

import os
import sys

import mido

TPB = 480  # ticks per quarter note

# Note names to MIDI numbers: "C4" is 60, "G#3" is 56, "Bb4" is 70.
_STEPS = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}


def note(name):
    base = _STEPS[name[0]]
    rest = name[1:]
    while rest and rest[0] in "#b":
        base += 1 if rest[0] == "#" else -1
        rest = rest[1:]
    return 12 * (int(rest) + 1) + base


def melody(text, start=0.0):
    """'E4 E4 F4:0.5 R G4:2' -> [(beat, length, midi note or None)].
    A token is a note name or R (rest), with ':beats' (default 1)."""
    out, beat = [], start
    for token in text.split():
        name, _, length = token.partition(":")
        length = float(length) if length else 1.0
        out.append((beat, length, None if name == "R" else note(name)))
        beat += length
    return out


class Track:
    """Events at absolute beats; turned into delta ticks when written."""

    def __init__(self, name=None):
        self.events = []  # (tick, order, message)
        if name is not None:
            self.meta(0, "track_name", name=name)

    def _add(self, beat, msg, order):
        self.events.append((round(beat * TPB), order, len(self.events), msg))

    def meta(self, beat, kind, **kw):
        self._add(beat, mido.MetaMessage(kind, **kw), 0)

    def program(self, beat, channel, program, volume=100, pan=64):
        self._add(beat, mido.Message("program_change", channel=channel, program=program), 1)
        self._add(beat, mido.Message("control_change", channel=channel, control=7, value=volume), 1)
        self._add(beat, mido.Message("control_change", channel=channel, control=10, value=pan), 1)

    def notes(self, channel, events, velocity=90, gap=0.05):
        for beat, length, pitch in events:
            for p in pitch if isinstance(pitch, (list, tuple)) else [pitch]:
                if p is None:
                    continue
                self._add(beat, mido.Message("note_on", channel=channel, note=p, velocity=velocity), 3)
                self._add(beat + length * (1 - gap), mido.Message("note_off", channel=channel, note=p), 2)

    def to_mido(self, end_beat):
        track = mido.MidiTrack()
        now = 0
        for tick, _, _, msg in sorted(self.events, key=lambda e: (e[0], e[1], e[2])):
            track.append(msg.copy(time=tick - now))
            now = tick
        track.append(mido.MetaMessage("end_of_track", time=max(0, round(end_beat * TPB) - now)))
        return track


def sjis(title):
    """mido writes meta texts as latin-1; hand it the Shift_JIS bytes that way."""
    return title.encode("cp932").decode("latin-1")


def save(path, fmt, tracks, end_beat):
    mid = mido.MidiFile(type=fmt, ticks_per_beat=TPB)
    if fmt == 0:
        merged = Track()
        for t in tracks:
            merged.events.extend(t.events)
        tracks = [merged]
    for t in tracks:
        mid.tracks.append(t.to_mido(end_beat))
    mid.save(path)
    return mid


def chords(spec, octave_notes):
    """'Am:3 C:3' -> [(beat, length, [notes])] using the given voicings."""
    out, beat = [], 0.0
    for token in spec.split():
        name, _, length = token.partition(":")
        length = float(length)
        out.append((beat, length, octave_notes[name]))
        beat += length
    return out


# --- さくらさくら (Japanese traditional), format 0, koto over a drone --------
def sakura():
    tune = melody(
        "A4 A4 B4:2 A4 A4 B4:2 "
        "A4 B4 C5 B4 A4 B4:0.5 A4:0.5 F4:2 "
        "E4 C4 E4 F4 E4 E4:0.5 C4:0.5 B3:2 "
        "A4 B4 C5 B4 A4 B4:0.5 A4:0.5 F4:2 "
        "E4 C4 E4 F4 E4 E4:0.5 C4:0.5 B3:2 "
        "A4 A4 B4:2 A4 A4 B4:2 "
        "E4 F4 B4:0.5 A4:0.5 F4 E4:4")
    end = 14 * 4 + 2
    head = Track(sjis("さくらさくら"))
    head.meta(0, "set_tempo", tempo=mido.bpm2tempo(92))
    head.meta(0, "time_signature", numerator=4, denominator=4)
    head.program(0, 0, 107, volume=110)  # koto
    head.program(0, 1, 49, volume=60)  # slow strings
    head.notes(0, tune, velocity=100, gap=0.1)
    drone = [(b, 8, [note("A2"), note("E3")]) for b in range(0, 14 * 4, 8)]
    head.notes(1, drone, velocity=55, gap=0.02)
    return 0, [head], end


# --- きらきら星 (French folk tune), format 1, music box, piano, bass ---------
def kirakira():
    a = "C4 C4 G4 G4 A4 A4 G4:2 F4 F4 E4 E4 D4 D4 C4:2 "
    b = "G4 G4 F4 F4 E4 E4 D4:2 "
    tune = melody(a + b + b + a)
    harmony = "C:4 F:2 C:2 F:2 C:2 G:2 C:2 " + "C:2 G:2 C:2 G:2 " * 2 + "C:4 F:2 C:2 F:2 C:2 G:2 C:2"
    voicing = {"C": [note("E3"), note("G3"), note("C4")], "F": [note("F3"), note("A3"), note("C4")],
               "G": [note("D3"), note("G3"), note("B3")]}
    roots = {"C": note("C2"), "F": note("F2"), "G": note("G2")}
    block = chords(harmony, voicing)
    end = 12 * 4 + 2
    conductor = Track(sjis("きらきら星"))
    conductor.meta(0, "set_tempo", tempo=mido.bpm2tempo(84))
    conductor.meta(0, "time_signature", numerator=4, denominator=4)
    lead = Track("Music box")
    lead.program(0, 0, 10, volume=110)
    lead.notes(0, tune, velocity=100)
    piano = Track("Piano")
    piano.program(0, 1, 0, volume=80, pan=48)
    # Broken chords: low, high, middle, high on each beat's eighths.
    broken = []
    for beat, length, (lo, mid, hi) in block:
        for i in range(int(length * 2)):
            broken.append((beat + i * 0.5, 0.5, [lo, hi, mid, hi][i % 4]))
    piano.notes(1, broken, velocity=60)
    bass = Track("Bass")
    bass.program(0, 2, 32, volume=90, pan=80)
    bass.notes(2, [(beat, length, roots[name]) for (beat, length, _), name in
                   zip(block, [t.split(":")[0] for t in harmony.split()])], velocity=80)
    return 1, [conductor, lead, piano, bass], end


# --- グリーンスリーブス (English folk tune), format 1, flute and guitar -------
def greensleeves():
    verse = ("C5:2 D5 E5:1.5 F5:0.5 E5 D5:2 B4 G4:1.5 A4:0.5 B4 C5:2 A4 A4:1.5 G#4:0.5 A4 B4:2 G#4 E4:2 A4 "
             "C5:2 D5 E5:1.5 F5:0.5 E5 D5:2 B4 G4:1.5 A4:0.5 B4 C5:1.5 B4:0.5 A4 G#4:1.5 F#4:0.5 G#4 A4:6 ")
    chorus = ("G5:3 G5:1.5 F#5:0.5 E5 D5:2 B4 G4:1.5 A4:0.5 B4 C5:2 A4 A4:1.5 G#4:0.5 A4 B4:2 G#4 E4:3 "
              "G5:3 G5:1.5 F#5:0.5 E5 D5:2 B4 G4:1.5 A4:0.5 B4 C5:1.5 B4:0.5 A4 G#4:1.5 F#4:0.5 G#4 A4:6")
    tune = melody("A4 " + verse + chorus)  # one beat of pickup
    bars = ("Am C G Em Am Am E E Am C G Em Am E Am Am "
            "C Em G Em Am Am E E C Em G Em Am E Am Am").split()
    shapes = {"Am": ["A2", "E3", "A3", "C4"], "C": ["C3", "G3", "C4", "E4"], "G": ["G2", "D3", "G3", "B3"],
              "Em": ["E2", "B2", "E3", "G3"], "E": ["E2", "B2", "E3", "G#3"]}
    guitar_notes = []
    for i, name in enumerate(bars):
        r, f, o, t = (note(n) for n in shapes[name])
        start = 1 + i * 3
        for j, p in enumerate([r, f, o, t, o, f]):
            guitar_notes.append((start + j * 0.5, 0.5, p))
    end = 1 + len(bars) * 3 + 2
    conductor = Track(sjis("グリーンスリーブス"))
    conductor.meta(0, "set_tempo", tempo=mido.bpm2tempo(168))
    conductor.meta(0, "time_signature", numerator=3, denominator=4)
    flute = Track("Flute")
    flute.program(0, 0, 73, volume=105)
    flute.notes(0, tune, velocity=95, gap=0.08)
    guitar = Track("Guitar")
    guitar.program(0, 1, 24, volume=85, pan=40)
    guitar.notes(1, guitar_notes, velocity=70, gap=0.0)
    return 1, [conductor, flute, guitar], end


# --- 歓喜の歌 (Beethoven), format 1, band with drums, slowing at the end -------
def ode_to_joy():
    a1 = "E4 E4 F4 G4 G4 F4 E4 D4 C4 C4 D4 E4 E4:1.5 D4:0.5 D4:2 "
    a2 = "E4 E4 F4 G4 G4 F4 E4 D4 C4 C4 D4 E4 D4:1.5 C4:0.5 C4:2 "
    b = "D4 D4 E4 C4 D4 E4:0.5 F4:0.5 E4 C4 D4 E4:0.5 F4:0.5 E4 D4 C4 D4 G3:2 "
    intro = 8  # two bars of drums alone
    tune = melody(a1 + a2 + b + a2, start=intro)
    harmony = ("C G C G  C G C G:2,C:2  G:2,C:2 G:2,C:2 G:2,C:2 C:2,G:2  C G C G:2,C:2").split()
    roots = {"C": [note("C3")], "G": [note("G2")]}
    pads = {"C": [note("E3"), note("G3"), note("C4")], "G": [note("D3"), note("G3"), note("B3")]}
    comp, bass = [], []
    for bar, token in enumerate(harmony):
        beat = intro + bar * 4
        for part in token.split(","):
            name, _, length = part.partition(":")
            length = float(length) if length else 4.0
            comp.append((beat, length, pads[name]))
            bass.extend((beat + i, 1.0, roots[name][0]) for i in range(int(length)))
            beat += length
    end_music = intro + len(harmony) * 4
    drums = []
    for bar in range(end_music // 4):
        at = bar * 4
        for i in range(8):
            drums.append((at + i * 0.5, 0.25, 42))  # closed hi-hat
        drums += [(at, 0.5, 36), (at + 2, 0.5, 36), (at + 1, 0.5, 38), (at + 3, 0.5, 38)]
    drums.append((end_music, 2.0, [36, 49]))  # kick and crash on the last beat
    end = end_music + 2
    conductor = Track(sjis("歓喜の歌"))
    conductor.meta(0, "time_signature", numerator=4, denominator=4)
    conductor.meta(0, "set_tempo", tempo=mido.bpm2tempo(132))
    last_phrase = intro + 12 * 4
    conductor.meta(last_phrase, "set_tempo", tempo=mido.bpm2tempo(112))
    conductor.meta(end_music - 2, "set_tempo", tempo=mido.bpm2tempo(88))
    lead = Track("Trumpet")
    lead.program(0, 0, 56, volume=100)
    lead.notes(0, tune, velocity=100)
    organ = Track("Organ")
    organ.program(0, 1, 16, volume=60, pan=44)
    organ.notes(1, comp, velocity=60, gap=0.02)
    low = Track("Bass")
    low.program(0, 2, 33, volume=95, pan=84)
    low.notes(2, bass, velocity=85)
    kit = Track("Drums")
    kit.program(0, 9, 0, volume=90)
    kit.notes(9, drums, velocity=80, gap=0.0)
    return 1, [conductor, lead, organ, low, kit], end


# --- かえるのうた (German folk tune) as a round of three, format 0 -----------
def kaeru():
    song = ("C4 D4 E4 F4 E4 D4 C4:2 E4 F4 G4 A4 G4 F4 E4:2 "
            "C4 R C4 R C4 R C4 R C4:0.5 C4:0.5 D4:0.5 D4:0.5 E4:0.5 E4:0.5 F4:0.5 F4:0.5 E4 D4 C4:2")
    voices = [(0, 0, 71, 12, 64), (1, 8, 68, 0, 40), (2, 16, 11, 0, 88)]  # channel, entry, program, shift, pan
    head = Track(sjis("かえるのうた（輪唱）"))
    head.meta(0, "set_tempo", tempo=mido.bpm2tempo(100))
    head.meta(0, "time_signature", numerator=4, denominator=4)
    for channel, entry, program, shift, pan in voices:
        head.program(0, channel, program, volume=100, pan=pan)
        line = melody(song, start=entry)
        head.notes(channel, [(b, l, None if p is None else p + shift) for b, l, p in line], velocity=90)
    end = 16 + 32 + 2
    return 0, [head], end


SAMPLES = [
    ("01-sakura.mid", sakura),
    ("02-kirakira.mid", kirakira),
    ("03-greensleeves.mid", greensleeves),
    ("04-ode-to-joy.mid", ode_to_joy),
    ("05-kaeru.mid", kaeru),
]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, os.pardir, "samples")
    os.makedirs(out, exist_ok=True)
    for name, build in SAMPLES:
        fmt, tracks, end = build()
        path = os.path.join(out, name)
        mid = save(path, fmt, tracks, end)
        with open(path, "rb") as f:
            head = f.read(512)
        at = head.find(b"\xff\x03")
        title = head[at + 3:at + 3 + head[at + 2]].decode("cp932")
        print(f"{name}: format {fmt}, {len(mid.tracks)} track(s), {mid.length:.1f} s, title {title}")


if __name__ == "__main__":
    main()
