#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""patch-start-up.py IN.image OUT.image: writes a copy of Debian's Scratch image whose start-up files
in the Smalltalk file named by the first image argument.

Every time a Squeak image starts, SystemDictionary>>readDocumentFile runs; Scratch's only sets a
time stamp. This rewrites that compiled method in the image file, in place and at the same size, to
    (FileStream readOnlyFileNamed: (Smalltalk getSystemAttribute: 2)) fileIn
using symbols and globals the image already holds. Nothing else changes, so the copy starts as
Scratch does and then files in Runner.st, which installs the runner for good and saves the image.
This takes the place of typing that line into a workspace of the running GUI.
"""
import struct
import sys

HEADER_WORDS = 16
NIL, SMALLTALK, SMALL_INTEGER, COMPACT_CLASSES = 0, 8, 5, 28  # indices into the special objects


class Image:
    def __init__(self, data):
        self.data = bytearray(data)
        header = struct.unpack_from('<%dI' % HEADER_WORDS, self.data)
        if header[0] != 6502:
            raise SystemExit('not a 32-bit Squeak image of format 6502 (format %d)' % header[0])
        self.header_size, self.data_size, self.base, self.special = header[1], header[2], header[3], header[4]

    def word(self, address):
        return struct.unpack_from('<I', self.data, self.header_size + address - self.base)[0]

    def put_word(self, address, value):
        struct.pack_into('<I', self.data, self.header_size + address - self.base, value)

    # An object's base header word: size in bytes (bits 2-7), format (8-11), compact class index
    # (12-16), and in bits 0-1 how many header words come before it: 0 two (size, class), 1 one
    # (class), 3 none (compact class). 2 marks a free chunk.
    def header(self, oop):
        base = self.word(oop)
        kind = base & 3
        size = self.word(oop - 8) & ~3 if kind == 0 else base & 0xFC
        return kind, size, (base >> 8) & 15, (base >> 12) & 31

    def objects(self):
        address, end = self.base, self.base + self.data_size
        while address < end:
            first = self.word(address)
            kind = first & 3
            if kind == 2:
                address += first & ~3
                continue
            oop = address + (8 if kind == 0 else 4 if kind == 1 else 0)
            yield oop
            address = oop + self.header(oop)[1]

    def slot(self, oop, index):
        return self.word(oop + 4 + 4 * index)

    def slot_count(self, oop):
        return (self.header(oop)[1] - 4) // 4

    def bytes_of(self, oop):
        kind, size, fmt, _ = self.header(oop)
        start = self.header_size + oop - self.base + 4
        return bytes(self.data[start:start + size - 4 - (fmt & 3)])

    def class_of(self, oop):
        if oop & 1:
            return self.slot(self.special, SMALL_INTEGER)
        kind, _, _, compact_index = self.header(oop)
        if kind == 3:
            return self.slot(self.slot(self.special, COMPACT_CLASSES), compact_index - 1)
        return self.word(oop - 4) & ~3

    def is_bytes(self, oop):
        return not oop & 1 and 8 <= self.header(oop)[2] < 12

    def name_of(self, oop):
        return self.bytes_of(oop) if self.is_bytes(oop) else None


def compiled_method(image, class_oop, selector):
    """The method of class_oop for selector: its method dictionary keeps the selectors in its
    indexable slots and the methods, at the same index, in its array (instance variables tally,
    array)."""
    dictionary = image.slot(class_oop, 1)
    methods = image.slot(dictionary, 1)
    for index in range(2, image.slot_count(dictionary)):
        if image.name_of(image.slot(dictionary, index)) == selector:
            return image.slot(methods, index - 2)
    raise SystemExit('the image has no method %s' % selector.decode())


def main():
    if len(sys.argv) != 3:
        raise SystemExit('usage: patch-start-up.py IN.image OUT.image')
    with open(sys.argv[1], 'rb') as source:
        image = Image(source.read())
    nil = image.slot(image.special, NIL)
    smalltalk = image.slot(image.special, SMALLTALK)
    method = compiled_method(image, image.class_of(smalltalk), b'readDocumentFile')

    # Method header (a SmallInteger): literal count in bits 9-16 of its value.
    literal_count = (image.slot(method, 0) >> 1 >> 9) & 0xFF
    literal = lambda index: image.slot(method, 1 + index)
    code_start = 4 * (1 + literal_count)
    code_length = len(image.bytes_of(method)) - code_start - 4  # the last 4 bytes point at the source
    symbol_class = image.class_of(literal(0))
    if literal_count < 8 or code_length < 8 or image.name_of(image.slot(literal(7), 0)) != b'Smalltalk':
        raise SystemExit('readDocumentFile is not the one Scratch ships (a stamp of the start-up time)')

    wanted = {b'getSystemAttribute:': None, b'readOnlyFileNamed:': None, b'fileIn': None}
    for oop in image.objects():
        if image.class_of(oop) == symbol_class and image.bytes_of(oop) in wanted:
            wanted[image.bytes_of(oop)] = oop
    globals_array = image.slot(smalltalk, 1)
    file_stream = None
    for index in range(image.slot_count(globals_array)):
        association = image.slot(globals_array, index)
        if association != nil and image.name_of(image.slot(association, 0)) == b'FileStream':
            file_stream = association
    if file_stream is None or None in wanted.values():
        raise SystemExit('the image lacks FileStream or one of the symbols %s' % sorted(wanted))

    # Literal 7 already is Smalltalk's association; 0 to 3 take the new ones.
    for index, oop in enumerate([file_stream, wanted[b'getSystemAttribute:'],
                                 wanted[b'readOnlyFileNamed:'], wanted[b'fileIn']]):
        image.put_word(method + 4 + 4 * (1 + index), oop)
    code = bytes([
        64 + 0,    # push the value of literal 0: FileStream
        64 + 7,    # push Smalltalk
        119,       # push 2
        224 + 1,   # send getSystemAttribute:
        224 + 2,   # send readOnlyFileNamed:
        208 + 3,   # send fileIn
        135,       # pop
        120,       # answer self; the bytes after it are never reached
    ])
    start = image.header_size + method - image.base + 4 + code_start
    image.data[start:start + len(code)] = code
    with open(sys.argv[2], 'wb') as target:
        target.write(image.data)


if __name__ == '__main__':
    main()
