"""The README's examples run as written, each on its own: a reader copies one
block, not the blocks before it."""
import pathlib
import re

import pytest

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"
TEXT = README.read_text()
BLOCKS = list(re.finditer(r"```python\n(.*?)```", TEXT, re.S))


def line_of(block):
    return TEXT.count("\n", 0, block.start(1))


def test_the_readme_has_examples():
    assert BLOCKS


@pytest.mark.parametrize("block", BLOCKS, ids=lambda b: f"line {line_of(b) + 1}")
def test_readme_example_runs_in_a_fresh_namespace(block):
    # Padded to its own lines, so that a failure names the README's line.
    code = compile("\n" * line_of(block) + block.group(1), str(README), "exec")
    exec(code, {"__name__": "__readme__"})
