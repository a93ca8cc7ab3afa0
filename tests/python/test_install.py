"""cmake --install puts the package under the prefix's site-packages, and it imports there."""

import os
import subprocess
import sys

import pytest


@pytest.fixture(scope="module")
def prefix(tmp_path_factory):
    build = os.environ.get("PC_BUILD_DIR")
    if not build:
        pytest.fail("PC_BUILD_DIR is not set (run the tests through ctest)")
    root = tmp_path_factory.mktemp("prefix")
    subprocess.run(["cmake", "--install", build, "--prefix", str(root)], check=True,
                   capture_output=True)
    return root


def test_package_files_under_site_packages(prefix):
    [pkg] = prefix.glob("lib/python3*/site-packages/portclient")
    names = {p.name for p in pkg.iterdir()}
    assert {"__init__.py", "__init__.pyi", "py.typed"} <= names
    [core] = pkg.glob("_core*.so")
    dyn = subprocess.run(["readelf", "-d", str(core)], capture_output=True, text=True).stdout
    assert "$ORIGIN/../../.." in dyn and str(prefix) not in dyn


def test_installed_module_runs_without_library_path(prefix, tmp_path):
    [site] = prefix.glob("lib/python3*/site-packages")
    env = {k: v for k, v in os.environ.items() if k not in ("LD_LIBRARY_PATH", "PYTHONPATH")}
    env["PYTHONPATH"] = str(site)
    code = ("import portclient, sys; print(portclient.__file__); "
            "p = portclient.encode('port_cmd_hdr_tbl', {'record': {'type': 'port_cmd_hdr_t', "
            "'fields': [{'tag': 3, 'width': 4, 'value': 12}, {'tag': 4, 'width': 4, 'value': 1}]}}); "
            "print(portclient.decode('port_cmd_hdr', p)['record']['fields'][0]['name'])")
    out = subprocess.run([sys.executable, "-c", code], env=env, cwd=tmp_path,
                         capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    path, name = out.stdout.split()
    assert path.startswith(str(site))
    assert name == "PORT_CMD_SPEED"
