"""The type stub (__init__.pyi) says what the module has, and every name has a docstring."""

import ast
import inspect
import pathlib

import portclient

STUB = pathlib.Path(portclient.__file__).with_name("__init__.pyi")


def stub_names():
    tree = ast.parse(STUB.read_text())
    names, members = set(), {}
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names.add(node.name)
        if isinstance(node, ast.ClassDef):
            members[node.name] = {
                n.name if isinstance(n, ast.FunctionDef) else n.target.id
                for n in node.body if isinstance(n, (ast.FunctionDef, ast.AnnAssign))}
    return names, members


def public(obj):
    return {n for n in dir(obj) if not n.startswith("_")}


def test_stub_names_every_public_name():
    names, members = stub_names()
    assert names == set(portclient.__all__)
    for cls in ("Card", "Result", "Dump", "HistoryShow"):
        assert members[cls] - {"__init__", "__enter__", "__exit__"} == \
            public(getattr(portclient, cls)), cls


def test_stub_signatures_take_the_module_keywords():
    tree = ast.parse(STUB.read_text())
    stub = {n.name: [a.arg for a in n.args.args] for n in tree.body
            if isinstance(n, ast.FunctionDef)}
    for name, args in stub.items():
        doc = getattr(portclient, name).__doc__
        assert doc.startswith(f"{name}("), name
        for a in args:
            assert a in doc.split("\n")[0], (name, a)


def test_every_public_name_has_a_docstring():
    for name in portclient.__all__:
        obj = getattr(portclient, name)
        assert inspect.getdoc(obj), name
        if inspect.isclass(obj) and not issubclass(obj, BaseException):
            for m in public(obj):
                assert inspect.getdoc(getattr(obj, m)), f"{name}.{m}"
