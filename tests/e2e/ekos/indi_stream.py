"""Splits an INDI stream (a sequence of top-level XML elements with no root)
into whole elements, so that a hub can route each one and never interleave
half an element from one device with another's."""

import xml.etree.ElementTree as ElementTree
import xml.parsers.expat


class ElementSplitter:
    """Feed bytes as they arrive; on_element(element) is called once per
    complete top-level element, in order."""

    def __init__(self, on_element):
        self._on_element = on_element
        self._stack = []
        self._inside_root = False
        self._parser = xml.parsers.expat.ParserCreate()
        self._parser.buffer_text = True
        self._parser.StartElementHandler = self._start
        self._parser.EndElementHandler = self._end
        self._parser.CharacterDataHandler = self._text
        # The stream has no root: a made-up one lets expat read it whole.
        self._parser.Parse(b"<stream>", False)

    def feed(self, data):
        self._parser.Parse(data, False)

    def _start(self, name, attributes):
        if not self._inside_root:
            self._inside_root = True
            return
        element = ElementTree.Element(name, attributes)
        if self._stack:
            self._stack[-1].append(element)
        self._stack.append(element)

    def _end(self, name):
        element = self._stack.pop()
        if not self._stack:
            self._on_element(element)

    def _text(self, text):
        if not self._stack:
            return
        element = self._stack[-1]
        if len(element):
            last = element[-1]
            last.tail = (last.tail or "") + text
        else:
            element.text = (element.text or "") + text


def to_bytes(element):
    return ElementTree.tostring(element, encoding="unicode").encode() + b"\n"
