"""The test tools' INDI stream splitter: every element whole, in order, and
handed on as soon as its last byte is in, however the stream is cut."""

import base64
import os
import sys
import unittest
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from indi_stream import ElementSplitter  # noqa: E402

BLOB = base64.b64encode(bytes(range(256)) * 40).decode()
STREAM = (
    "<getProperties version='1.7'/>\n"
    '<defNumberVector device="Kavrel" name="ABS_FOCUS_POSITION" label="a > b, c/>d" state="Idle">'
    '<defNumber name="FOCUS_ABSOLUTE_POSITION" min="0" max="65535">20000</defNumber>\n</defNumberVector>'
    "<!-- a comment > with <tags/> -->"
    f'<setBLOBVector device="Test Camera" name="CCD1" state="Ok"><oneBLOB name="CCD1" size="10240" '
    f'format=".fits">{BLOB}</oneBLOB></setBLOBVector>\n'
    "<enableBLOB device='Test Camera' name='CCD1'>Only</enableBLOB>\n"
).encode()


def shape(element):
    return (element.tag, dict(element.attrib), (element.text or "").strip(), [shape(child) for child in element])


EXPECTED = [shape(element) for element in ElementTree.fromstring(b"<s>" + STREAM + b"</s>")]


class ElementSplitterTest(unittest.TestCase):
    def split(self, pieces):
        elements = []
        splitter = ElementSplitter(lambda element: elements.append(shape(element)))
        handed_on = []
        for piece in pieces:
            splitter.feed(piece)
            handed_on.append(len(elements))
        return elements, handed_on

    def test_every_cut_in_two_gives_every_element_once_and_in_order(self):
        for cut in range(len(STREAM) + 1):
            elements, _ = self.split([STREAM[:cut], STREAM[cut:]])
            self.assertEqual(elements, EXPECTED, f"cut at byte {cut}")

    def test_an_element_is_handed_on_with_its_last_byte_even_when_nothing_follows(self):
        # The reads a hub made of KStars's BLOB connection, which then waits.
        reads = [b"<getProperties version='1.7'/>\n", b"<enableBLOB device='Test Camera' name='",
                 b"CCD1'>Only</enableBLOB>\n"]
        elements, handed_on = self.split(reads)
        self.assertEqual(handed_on, [1, 1, 2])
        self.assertEqual(elements[1], ("enableBLOB", {"device": "Test Camera", "name": "CCD1"}, "Only", []))

    def test_byte_by_byte(self):
        elements, _ = self.split([STREAM[index:index + 1] for index in range(len(STREAM))])
        self.assertEqual(elements, EXPECTED)

    def test_malformed_input_is_refused(self):
        for text in (b"</getProperties>", b"<a><b></c></a>"):
            with self.subTest(text=text), self.assertRaises((ValueError, ElementTree.ParseError)):
                self.split([text])


if __name__ == "__main__":
    unittest.main()
