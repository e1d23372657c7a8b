"""The package around the extension: its public names, its version, what
the source distribution holds, and what the build says when a system package
is missing."""

import pathlib
import shutil
import subprocess
import sys
import tarfile
import typing_extensions
from importlib.metadata import metadata, version

import pytest

import vostrel
import vostrel.records

ROOT = pathlib.Path(__file__).resolve().parents[2]


def test_version_comes_from_the_package_metadata():
    assert vostrel.__version__ == version("vostrel")
    assert "mcp" in metadata("vostrel").get_all("Provides-Extra")


def test_every_public_name_exists_and_answer_shapes_are_runtime_typeddicts():
    for name in vostrel.__all__:
        assert hasattr(vostrel, name), name
    assert {"Memory", "AsyncMemory", "open_default", "StorageError"} <= set(vostrel.__all__)
    assert set(vostrel.records.__all__) <= set(vostrel.__all__)
    for shape in (vostrel.EnrichedBeliefProjection, vostrel.IngestClaimResponse, vostrel.RecallHit,
                  vostrel.ExplainResponse, vostrel.AgentSummary):
        assert typing_extensions.is_typeddict(shape), shape
    assert list(vostrel.HistoryEntry.__annotations__) == [
        "claim_ref", "value", "valid_from", "valid_until", "status", "provenance", "value_confidence"]


def test_the_sdist_leaves_out_ci_files_and_build_trees(tmp_path):
    pytest.importorskip("scikit_build_core")
    built = subprocess.run(
        [sys.executable, "-c", "import sys; from scikit_build_core.build import build_sdist; "
                               "print(build_sdist(sys.argv[1]))", str(tmp_path)],
        cwd=ROOT, capture_output=True, text=True, timeout=300)
    assert built.returncode == 0, built.stderr
    archive = tmp_path / built.stdout.split()[-1]
    with tarfile.open(archive) as sdist:
        names = {name.partition("/")[2] for name in sdist.getnames()}
    assert {"pyproject.toml", "CMakeLists.txt", "README.md", "python/vostrel/records.py",
            "python/vostrel/_vostrel.pyi", "src/python/exports.map", "scripts/setup"} <= names
    for left_out in (".ci/", "build/", ".venv/", ".git/"):
        assert not any(name.startswith(left_out) for name in names), left_out


@pytest.mark.skipif(shutil.which("cmake") is None, reason="needs cmake")
@pytest.mark.parametrize("package, debian, options", [
    ("SQLite3", "libsqlite3-dev", []),
    ("nlohmann_json", "nlohmann-json3-dev", []),
    ("Python", "python3-dev", ["-DVOSTREL_BUILD_PYTHON=ON"]),
    ("GTest", "libgtest-dev", ["-DVOSTREL_BUILD_TESTS=ON"]),
])
def test_a_missing_system_package_stops_the_build_naming_its_debian_package(tmp_path, package, debian, options):
    configure = subprocess.run(
        ["cmake", "-S", str(ROOT), "-B", str(tmp_path), "-DVOSTREL_BUILD_PYTHON=OFF", *options,
         f"-DCMAKE_DISABLE_FIND_PACKAGE_{package}=TRUE"],
        capture_output=True, text=True, timeout=300)
    assert configure.returncode != 0
    message = " ".join(configure.stderr.split())
    assert f"vostrel: {package} was not found. Install Debian's {debian}" in message
    assert "scripts/setup" in message
