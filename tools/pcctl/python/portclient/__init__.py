"""The port client library's payloads, descriptor tables and simulated line card, in-process.

The same core as the pcctl tool: ``decode`` gives the JSON form of ``pcctl decode --json``
as a dict, ``encode`` makes a payload of it with the library's own encoder, and ``Card``
runs the library's shell handlers on the host stand-ins of the platform services::

    import portclient

    doc = portclient.decode("if_cfg", payload)
    assert portclient.encode("if_cfg", doc) == payload

    with portclient.Card(ports=8) as card:
        result = card.run("port_client_cli_debug_hw_fcot", cmd_id=3, params=[(1, range(1, 5))])
        assert result.dumps[0].fields["ports"] == [0, 1, 2, 3]

The simulated card is process-wide: one ``Card`` is open at a time per process.
"""

from ._core import (
    Card,
    CardError,
    DecodeError,
    Dump,
    EncodeError,
    Error,
    HistoryShow,
    InputError,
    Result,
    decode,
    encode,
    enums,
    handlers,
    logs,
    sample_history,
    tables,
    template,
    type_summaries,
    types,
)

__all__ = [
    "Card",
    "CardError",
    "DecodeError",
    "Dump",
    "EncodeError",
    "Error",
    "HistoryShow",
    "InputError",
    "Result",
    "decode",
    "encode",
    "enums",
    "handlers",
    "logs",
    "sample_history",
    "tables",
    "template",
    "type_summaries",
    "types",
]
