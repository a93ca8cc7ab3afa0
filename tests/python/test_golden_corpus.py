"""The golden corpus of the wire format (tests/golden/): decode gives pcctl's tree of every
payload, and encode gives back its exact bytes."""

import json
import os
import pathlib

import pytest

import portclient
from conftest import SOURCE_DIR

GOLDEN = pathlib.Path(os.environ.get("PC_GOLDEN_DIR", SOURCE_DIR / "tests" / "golden"))

# Corpus name prefix -> payload type.
PREFIXES = [
    ("if_cfg_plain", "if_cfg"),
    ("if_cfg_verify", "if_cfg_verify"),
    ("vqi_map_req", "vqi_map_req"),
    ("zel_req", "zel_req"),
    ("zel_section", "zel_section"),
    ("fcot_req_local", "fcot_req"),
    ("fcot_req_remote_unit", "fcot_req_rim"),
    ("link_status_notif", "eth_port_link_status_notif_tbl"),
]


def type_of(name):
    if name.startswith("tbl_"):
        return name[4:] + "_tbl"
    return next((t for prefix, t in PREFIXES if name.startswith(prefix)), None)


PAYLOADS = sorted(GOLDEN.glob("*.tlv")) if GOLDEN.is_dir() else []


def test_every_corpus_payload_has_a_type():
    if not PAYLOADS:
        pytest.skip(f"no golden corpus at {GOLDEN}")
    assert [p.name for p in PAYLOADS if type_of(p.stem) not in portclient.types()] == []


@pytest.mark.parametrize("path", PAYLOADS, ids=[p.stem for p in PAYLOADS])
def test_corpus_payload_round_trips(path, pcctl_json):
    type_ = type_of(path.stem)
    payload = path.read_bytes()
    doc = portclient.decode(type_, payload, form="binary")
    expected, rc = pcctl_json(type_, payload)
    assert rc == 0 and doc == expected
    assert portclient.encode(type_, doc) == payload
    assert portclient.encode(type_, json.loads(json.dumps(doc))) == payload
