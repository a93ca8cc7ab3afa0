"""decode and encode against pcctl and the library's own encoders."""

import json

import pytest

import portclient

COMPOSITE = ["if_cfg", "if_cfg_verify", "vqi_map_req", "zel_req", "zel_section", "fcot_req",
             "fcot_req_rim"]


def all_types():
    return portclient.types()


def test_types_are_the_composites_then_every_table(pcctl):
    names = portclient.types()
    assert names[:len(COMPOSITE)] == COMPOSITE
    listed = [line.split(":")[0] for line in pcctl("tables").stdout.decode().splitlines()
              if line and not line.startswith(" ")]
    assert names[len(COMPOSITE):] == listed
    assert set(portclient.type_summaries()) == set(COMPOSITE)


def test_tables_and_enums_are_pcctls_json(pcctl):
    tables = portclient.tables()
    assert tables == json.loads(pcctl("tables", "--json").stdout)
    assert [t["table"] for t in tables] == portclient.types()[len(COMPOSITE):]
    enums = portclient.enums()
    assert enums == json.loads(pcctl("enums", "--json").stdout)
    speed = next(v for v in enums["port-commands"] if v["name"] == "PORT_CMD_SPEED")
    assert speed["value"] == 12


@pytest.mark.parametrize("type_", all_types())
def test_templates_are_pcctls_and_encode_as_they_stand(type_, pcctl):
    doc = portclient.template(type_)
    assert doc == json.loads(pcctl("template", type_).stdout)
    payload = portclient.encode(type_, doc)
    assert payload == pcctl("encode", type_, "-o", "/dev/stdout",
                            stdin=json.dumps(doc).encode()).stdout
    assert portclient.encode(type_, portclient.decode(type_, payload)) == payload


def test_template_of_an_unknown_type():
    with pytest.raises(ValueError, match="unknown type"):
        portclient.template("no_such_type")


def field_of(doc, name):
    return next(f for f in doc["record"]["fields"] if f.get("field") == name)


@pytest.mark.parametrize("given,written", [
    (2**64 - 1, "18446744073709551615"),
    ("18446744073709551615", "18446744073709551615"),
    (9007199254740993, "9007199254740993"),
    ("0x10", "16"),
    (0, "0"),
])
def test_64_bit_values_are_decimal_strings(given, written):
    doc = portclient.template("port_cmd_micro_burst_tbl")
    field_of(doc, "long1")["value"] = given
    back = portclient.decode("port_cmd_micro_burst_tbl",
                             portclient.encode("port_cmd_micro_burst_tbl", doc))
    assert field_of(back, "long1")["value"] == written
    # A 64-bit value one past the top is refused with its path.
    field_of(doc, "long1")["value"] = "18446744073709551616"
    with pytest.raises(portclient.EncodeError) as info:
        portclient.encode("port_cmd_micro_burst_tbl", doc)
    assert info.value.path.endswith("long1")


def xxd(payload):
    lines = []
    for off in range(0, len(payload), 16):
        chunk = payload[off:off + 16]
        groups = " ".join(chunk[i:i + 2].hex() for i in range(0, len(chunk), 2))
        text = "".join(chr(b) if 32 <= b < 127 else "." for b in chunk)
        lines.append(f"{off:08x}: {groups:<39}  {text}")
    return "\n".join(lines) + "\n"


def od(payload):
    lines = [f"{off:06x} " + " ".join(f"{b:02x}" for b in payload[off:off + 16])
             for off in range(0, len(payload), 16)]
    return "\n".join(lines + [f"{len(payload):06x}"]) + "\n"


def packet_tool(payload):
    return "\n".join(f"{off:04x}  " + " ".join(f"{b:02x}" for b in payload[off:off + 16])
                     for off in range(0, len(payload), 16)) + "\n"


@pytest.mark.parametrize("dump", [xxd, od, packet_tool])
@pytest.mark.parametrize("as_bytes", [False, True])
def test_dumps_with_offsets_decode_like_binary(dump, as_bytes, generated, pcctl):
    payload = generated("if_cfg")
    text = dump(payload)
    want = portclient.decode("if_cfg", payload)
    data = text.encode() if as_bytes else text
    assert portclient.decode("if_cfg", data) == want
    assert portclient.decode("if_cfg", data, form="dump") == want
    # pcctl reads the same text as the same payload.
    assert json.loads(pcctl("decode", "if_cfg", "--json", stdin=text.encode()).stdout) == want


def test_text_that_reads_two_ways_is_refused_naming_the_forms():
    # One line that is plain hex and a dump with an offset alike.
    text = "0000  00 00 00 01\n"
    with pytest.raises(portclient.InputError, match="--hex.*--dump|--dump.*--hex"):
        portclient.decode("port_cmd_hdr_tbl", text)
    # Either form, when named, is read (and the bytes then do not decode as this record).
    for form, size in (("hex", 6), ("dump", 4)):
        with pytest.raises(portclient.DecodeError) as info:
            portclient.decode("port_cmd_hdr_tbl", text, form=form)
        assert info.value.offset <= size


@pytest.mark.parametrize("type_", all_types())
def test_same_tree_and_bytes_as_pcctl_and_the_encoders(type_, generated, pcctl, pcctl_json):
    payload = generated(type_)
    doc = portclient.decode(type_, payload)
    expected, rc = pcctl_json(type_, payload)
    assert rc == 0
    assert doc == expected
    assert "dropped" not in doc
    # The library's encoder gives the bytes back, as pcctl encode does.
    assert portclient.encode(type_, doc) == payload
    assert pcctl("encode", type_, "-o", "/dev/stdout", stdin=json.dumps(doc).encode()).stdout \
        == payload
    # The JSON text is taken as well as the dict.
    assert portclient.encode(type_, json.dumps(doc)) == payload


@pytest.mark.parametrize("form", ["str", "bytes", "forced"])
def test_text_forms_decode_like_binary(form, generated):
    payload = generated("if_cfg")
    hex_text = "# a comment\n" + " ".join(f"{b:02x}" for b in payload) + "\n"
    data = {"str": hex_text, "bytes": hex_text.encode(), "forced": hex_text}[form]
    kwargs = {"form": "hex"} if form == "forced" else {}
    assert portclient.decode("if_cfg", data, **kwargs) == portclient.decode("if_cfg", payload)


def test_binary_form_is_not_read_as_text(generated):
    # Hex text forced to binary is a payload of ASCII bytes: it does not decode as if_cfg.
    text = generated("if_cfg").hex().encode()
    with pytest.raises(portclient.DecodeError):
        portclient.decode("if_cfg", text, form="binary")
    assert portclient.decode("if_cfg", bytearray(generated("if_cfg"))) == \
        portclient.decode("if_cfg", memoryview(generated("if_cfg")))


# Damaged payloads: (type, damage); pcctl's own damaged-payload tests use the same.
DAMAGES = [
    ("if_cfg", "cut", 40),
    ("zel_req", "cut", 30),
    ("if_cfg", "set", (13, 0x63)),
    ("fcot_req", "cut", 1),
    ("vqi_map_req", "cut", 5),
]


def damage(payload, how, arg):
    if how == "cut":
        return payload[:-arg]
    at, value = arg
    return payload[:at] + bytes([value]) + payload[at + 1:]


@pytest.mark.parametrize("type_,how,arg", DAMAGES)
def test_decode_error_carries_what_pcctl_reports(type_, how, arg, generated, pcctl_json):
    bad = damage(generated(type_), how, arg)
    with pytest.raises(portclient.DecodeError) as info:
        portclient.decode(type_, bad)
    e = info.value
    expected, rc = pcctl_json(type_, bad)
    assert rc == 1
    err = expected["error"]
    assert (e.offset, e.code, e.entry) == (err["offset"], err["status"], err["in"])
    assert err["fault"] == f"{e.fault} (0x{e.code:08x})"
    assert e.partial == expected
    assert str(e) == (f"decode failed at byte offset {e.offset} (in {e.entry}): "
                      f"{e.fault} (0x{e.code:08x})")
    assert isinstance(e, portclient.Error) and isinstance(e, ValueError)
    # What decoded is there: the partial tree is more than its type.
    assert len(e.partial) > 2
    # The JSON of a payload that did not decode is not encoded again.
    with pytest.raises(portclient.EncodeError, match="did not decode"):
        portclient.encode(type_, e.partial)


@pytest.mark.parametrize("data,error,match", [
    (b"", portclient.InputError, "empty payload"),
    ("", portclient.InputError, "empty payload"),
    ("00 0g", portclient.InputError, "line 1, column 5"),
    ("00\n0", portclient.InputError, "line 2"),
    ("00\x01", portclient.InputError, "neither hex nor a dump"),
    (17, TypeError, "bytes"),
    (None, TypeError, "bytes"),
])
def test_input_that_is_no_payload(data, error, match):
    with pytest.raises(error, match=match):
        portclient.decode("if_cfg", data)


@pytest.mark.parametrize("call", [
    lambda: portclient.decode("no_such_type", b"\0"),
    lambda: portclient.encode("no_such_type", {}),
    lambda: portclient.decode("if_cfg", b"\0", form="base64"),
    lambda: portclient.template("if_cfg\0"),
    lambda: portclient.decode("if_cfg", "00", form="binary"),
])
def test_bad_arguments_are_value_errors(call):
    with pytest.raises(ValueError):
        call()


def entry_field(doc, tag):
    return next(f for f in doc["entries"][0]["fields"] if f["tag"] == tag)


def set_value(tag, value):
    def change(doc):
        entry_field(doc, tag)["value"] = value
    return change


def set_tag(tag, new):
    def change(doc):
        entry_field(doc, tag)["tag"] = new
    return change


def drop(key):
    def change(doc):
        del doc[key]
    return change


def put(key, value):
    def change(doc):
        doc[key] = value
    return change


# (change of a good if_cfg document, path, what the reason says)
ENCODE_FAULTS = [
    (set_value(44, 2**40), "entry 0: port_cmd_if_cfg_intf_entry_t.word2", "does not fit 4 bytes"),
    (set_value(44, -1), "entry 0: port_cmd_if_cfg_intf_entry_t.word2", "negative"),
    (set_value(44, "twelve"), "entry 0: port_cmd_if_cfg_intf_entry_t.word2", "not a number"),
    (set_tag(44, 99), "entry 0: port_cmd_if_cfg_intf_entry_t.word2", "tag"),
    (drop("count"), "", "count"),
    (put("count", 3), "", "count"),
    (put("type", "zel_req"), "", "not a if_cfg"),
]


@pytest.mark.parametrize("change,path,reason", ENCODE_FAULTS)
def test_encode_error_names_the_path(change, path, reason, generated):
    doc = portclient.decode("if_cfg", generated("if_cfg"))
    change(doc)
    with pytest.raises(portclient.EncodeError) as info:
        portclient.encode("if_cfg", doc)
    e = info.value
    assert e.path == path
    assert reason in e.reason
    assert str(e) == (f"{path}: {e.reason}" if path else e.reason)


class Opaque:
    pass


def nested(depth):
    obj = {}
    for _ in range(depth):
        obj = {"x": obj}
    return obj


@pytest.mark.parametrize("obj,path,reason", [
    ({"entries": [{"fields": [Opaque()]}]}, "entries[0].fields[0]", "cannot be written as JSON"),
    ({"count": 2**64}, "count", "out of 64-bit range"),
    ({"count": -2**63 - 1}, "count", "out of 64-bit range"),
    ({"count": float("nan")}, "count", "not a finite number"),
    ({1: 2}, "", "not a string"),
    (nested(10000), "", "levels deep"),
    ("{not json", "", "line 1, column 3"),
    ("[" * 100000 + "]" * 100000, "", "levels deep"),
    ('{"count": 1, "entries": [' + "[" * 100000 + "]" * 100000 + "]}", "", "levels deep"),
    ('{"count": "[[[[' + "[" * 100 + '"}', "", "32-bit unsigned number"),
])
def test_objects_that_are_no_json_form(obj, path, reason):
    with pytest.raises(portclient.EncodeError) as info:
        portclient.encode("if_cfg", obj)
    assert info.value.path.startswith(path)
    assert reason in info.value.reason


def test_blocks_may_be_given_as_bytes(generated):
    payload = generated("mac_addr_tbl")
    doc = portclient.decode("mac_addr_tbl", payload)
    blocks = [f for f in doc["record"]["fields"] if "hex" in f]
    assert blocks, "mac_addr_t has a block field"
    for f in blocks:
        f["hex"] = bytes.fromhex(f["hex"])
    assert portclient.encode("mac_addr_tbl", doc) == payload


def test_pcctl_refuses_deep_json_as_the_module_does(pcctl):
    deep = ('{"count": 1, "entries": [' + "[" * 100000 + "]" * 100000 + "]}").encode()
    proc = pcctl("encode", "if_cfg", "-o", "/dev/null", stdin=deep)
    assert proc.returncode == 1
    assert b"nested more than 64 levels deep" in proc.stderr
