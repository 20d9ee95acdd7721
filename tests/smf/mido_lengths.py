"""Prints the length in milliseconds of every .mid file of a folder, as
mido computes it, one "<name>\t<ms>" line each; "<name>\t-" when mido
cannot read the file or give its length (it refuses format 2)."""
import os
import sys

import mido


def main(folder):
    for name in sorted(os.listdir(folder)):
        if not name.endswith('.mid'):
            continue
        try:
            length = '%.6f' % (mido.MidiFile(os.path.join(folder, name)).length * 1000)
        except Exception:
            length = '-'
        print('%s\t%s' % (name, length))


if __name__ == '__main__':
    main(sys.argv[1])
