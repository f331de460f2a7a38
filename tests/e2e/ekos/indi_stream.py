"""Splits an INDI stream (a sequence of top-level XML elements with no root)
into whole elements, so that a hub can route each one and never interleave
half an element from one device with another's.

The boundaries are found here rather than by feeding expat the stream as it
comes: Debian 12's expat (2.5.0 with its security updates) defers a token
that arrives split across reads until more data follows, and Python 3.11's
pyexpat cannot turn that off, so the last element a peer sent before it
waits for an answer (KStars's enableBLOB, split in two by a slow write) would
be held back for ever. Each whole element is then parsed on its own."""

import xml.etree.ElementTree as ElementTree


class ElementSplitter:
    """Feed bytes as they arrive; on_element(element) is called once per
    complete top-level element, in order, before feed returns."""

    def __init__(self, on_element):
        self._on_element = on_element
        self._buffer = bytearray()
        # Where scanning goes on, the nesting there, and where the element
        # being read began (None between elements).
        self._position = 0
        self._depth = 0
        self._start = None

    def feed(self, data):
        self._buffer += data
        while self._scan_one():
            pass
        if self._start is None:
            # Between elements: nothing before the scan position is needed.
            del self._buffer[:self._position]
            self._position = 0

    def _scan_one(self):
        """Reads one piece (text, tag, comment); False when the rest of the
        buffer is not a whole one yet."""
        buffer, position = self._buffer, self._position
        opening = buffer.find(b"<", position)
        if opening < 0:
            self._position = len(buffer)
            return False
        for start, end in ((b"<!--", b"-->"), (b"<![CDATA[", b"]]>"), (b"<?", b"?>")):
            if buffer.startswith(start, opening):
                closing = buffer.find(end, opening + len(start))
                if closing < 0:
                    self._position = opening
                    return False
                self._position = closing + len(end)
                return True
        if len(buffer) - opening < 2:
            self._position = opening
            return False
        closing = self._tag_end(opening + 1)
        if closing is None:
            self._position = opening
            return False
        self._position = closing + 1
        if buffer[opening + 1] == ord("!"):  # a declaration: no element
            return True
        if buffer[opening + 1] == ord("/"):
            if self._depth == 0:
                raise ValueError(f"an end tag with no element open: {bytes(buffer[opening:closing + 1])!r}")
            self._depth -= 1
        else:
            if self._depth == 0:
                self._start = opening
            if buffer[closing - 1] != ord("/"):
                self._depth += 1
        if self._depth == 0 and self._start is not None:
            element = ElementTree.fromstring(bytes(buffer[self._start:self._position]))
            self._start = None
            self._on_element(element)
        return True

    def _tag_end(self, position):
        """The index of the '>' that ends the tag, skipping quoted values."""
        buffer, quote = self._buffer, None
        for index in range(position, len(buffer)):
            character = buffer[index]
            if quote is not None:
                if character == quote:
                    quote = None
            elif character in (ord('"'), ord("'")):
                quote = character
            elif character == ord(">"):
                return index
        return None


def to_bytes(element):
    return ElementTree.tostring(element, encoding="unicode").encode() + b"\n"
