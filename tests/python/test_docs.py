"""The example of docs/python.md and of the README, run as written."""

import re
import subprocess
import sys

import pytest

from conftest import SOURCE_DIR

DOCS = ["docs/python.md", "README.md"]


def example(doc):
    text = (SOURCE_DIR / doc).read_text()
    blocks = [b for b in re.findall(r"```python\n(.*?)```\n", text, re.S) if "def test_" in b]
    assert len(blocks) == 1, f"{doc} has one pytest example"
    return blocks[0]


def test_the_readme_shows_the_docs_example():
    assert example("README.md") == example("docs/python.md")


@pytest.mark.parametrize("doc", DOCS)
def test_example_passes(doc, tmp_path):
    (tmp_path / "test_example.py").write_text(example(doc))
    proc = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider",
                           "test_example.py"], cwd=tmp_path, capture_output=True, text=True)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert re.search(r"^1 passed", proc.stdout, re.M), proc.stdout
