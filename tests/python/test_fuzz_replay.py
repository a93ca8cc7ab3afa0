"""Every input of the fuzz corpora through decode as every type: a tree or a DecodeError."""

import pytest

import portclient
from conftest import SOURCE_DIR

# Every corpus directory that holds inputs (the fuzz driver leaves empty ones behind).
CORPORA = sorted(p for p in (SOURCE_DIR / "fuzz").glob("*/*") if p.is_dir() and any(p.iterdir()))


def test_there_are_corpora_to_replay():
    assert {p.name for p in CORPORA} >= {"if_cfg", "zel_req", "vqi_map", "fcot_req"}


@pytest.mark.parametrize("corpus", CORPORA, ids=lambda p: f"{p.parent.name}/{p.name}")
def test_corpus_decodes_or_fails_cleanly(corpus):
    types = portclient.types()
    decoded = failed = 0
    for path in sorted(corpus.iterdir()):
        data = path.read_bytes()
        for form in ("binary", "auto"):
            for type_ in types:
                try:
                    doc = portclient.decode(type_, data, form=form)
                except portclient.DecodeError as e:
                    assert e.partial["error"]["offset"] == e.offset
                    assert 0 <= e.offset <= len(data)
                    failed += 1
                except portclient.InputError:
                    # Only the hex reading of text and an empty input are refused.
                    assert form == "auto" or not data
                else:
                    assert doc["type"] == type_
                    decoded += 1
    assert decoded + failed > 0
