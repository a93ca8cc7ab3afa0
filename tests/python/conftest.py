"""Fixtures of the portclient tests: the tools of the build tree that the module is held to.

CTest sets PCCTL (the pcctl tool), PCCTL_GEN (payloads made by the library's own encoders),
PC_SOURCE_DIR and PC_BUILD_DIR; PYTHONPATH finds the module in the build tree.
"""

import json
import os
import pathlib
import subprocess

import pytest

SOURCE_DIR = pathlib.Path(os.environ.get("PC_SOURCE_DIR", pathlib.Path(__file__).parents[2]))


def _tool(var):
    path = os.environ.get(var)
    if not path:
        pytest.fail(f"{var} is not set (run the tests through ctest)")
    return path


@pytest.fixture(scope="session")
def pcctl():
    """Runs pcctl with arguments (and standard input); returns the completed process."""
    exe = _tool("PCCTL")

    def run(*args, stdin=None):
        return subprocess.run([exe, *map(str, args)], input=stdin, capture_output=True,
                              env={**os.environ, "TZ": "UTC"})
    return run


@pytest.fixture(scope="session")
def pcctl_json(pcctl):
    """pcctl decode TYPE --json of a binary payload, as Python objects."""
    def run(type_, payload):
        out = pcctl("decode", type_, "--bin", "--json", "-", stdin=payload)
        return json.loads(out.stdout), out.returncode
    return run


@pytest.fixture(scope="session")
def generated():
    """The payload of a type made by the library's own encoders (pcctl_gen TYPE)."""
    exe = _tool("PCCTL_GEN")
    cache = {}

    def make(type_):
        if type_ not in cache:
            cache[type_] = subprocess.run([exe, type_], check=True, capture_output=True).stdout
        return cache[type_]
    return make
