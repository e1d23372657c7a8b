"""A throwaway PostgreSQL server for the tests, and databases to test in.

`ThrowawayServer` runs Debian's postgresql binaries: `initdb` into a fresh
temporary directory and `pg_ctl` on a private Unix-socket directory with a
port of its own (no TCP listener at all), stopped and deleted at the end. As
root (CI runs as root, and initdb refuses root) both run as the `postgres`
user. `fresh_schema` gives each test an empty schema of its own, reached
through the DSN's search_path, so tests never see each other's rows.

Used by tests/python/conftest.py, and as a command by scripts/test-all,
which starts one server for the whole run and hands its DSN to ctest and
pytest through VOSTREL_TEST_PG_DSN:

    python3 tests/python/pg_server.py start DIR   # prints the DSN
    python3 tests/python/pg_server.py stop DIR
"""

from __future__ import annotations

import glob
import os
import pwd
import shutil
import socket
import subprocess
import sys
import tempfile
import uuid
from pathlib import Path

ENV_DSN = "VOSTREL_TEST_PG_DSN"
ENV_DIR = "VOSTREL_TEST_PG_DIR"  # set beside ENV_DSN for a server of this file's making
DATABASE = "vostrel_test"


class Unavailable(Exception):
    """No server can be started here; the message says why."""


def _bin(name: str) -> str:
    found = sorted(glob.glob(f"/usr/lib/postgresql/*/bin/{name}"),
                   key=lambda p: int(p.split("/")[4]) if p.split("/")[4].isdigit() else 0)
    if found:
        return found[-1]
    on_path = shutil.which(name)
    if on_path:
        return on_path
    raise Unavailable(f"PostgreSQL's {name} is not installed (Debian package postgresql)")


def _as_server_user() -> list[str]:
    """The command prefix that runs a server program as a user allowed to."""
    if os.geteuid() != 0:
        return []
    try:
        pwd.getpwnam("postgres")
    except KeyError as error:
        raise Unavailable("running as root and there is no postgres user to run initdb as") from error
    return ["runuser", "-u", "postgres", "--"]


def _free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return int(s.getsockname()[1])


def psql(dsn: str, sql: str) -> str:
    """Runs `sql` through psql against `dsn`; its unaligned output."""
    done = subprocess.run(["psql", dsn, "-v", "ON_ERROR_STOP=1", "-qAtc", sql],
                          capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        raise RuntimeError(f"psql failed: {done.stderr.strip()}")
    return done.stdout


class ThrowawayServer:
    def __init__(self, directory: Path):
        self.directory = directory
        self.data = directory / "data"
        self.sockets = directory / "sockets"
        self.log = directory / "server.log"
        self.port_file = directory / "port"

    @property
    def port(self) -> int:
        return int(self.port_file.read_text())

    def admin_dsn(self, database: str = "postgres") -> str:
        return f"host={self.sockets} port={self.port} user=postgres dbname={database}"

    @property
    def dsn(self) -> str:
        return self.admin_dsn(DATABASE)

    def _run(self, *args: str) -> None:
        done = subprocess.run([*_as_server_user(), *args], capture_output=True, text=True, timeout=120)
        if done.returncode != 0:
            log = self.log.read_text() if self.log.exists() else ""
            raise Unavailable(f"{Path(args[0]).name} failed: {done.stderr.strip() or done.stdout.strip()} {log[-2000:]}")

    def start(self) -> str:
        """Creates, starts and prepares the server; returns the test database's DSN."""
        prefix = _as_server_user()
        self.sockets.mkdir(parents=True, exist_ok=True)
        if prefix:
            owner = pwd.getpwnam("postgres")
            for path in (self.directory, self.sockets):
                os.chown(path, owner.pw_uid, owner.pw_gid)
        self._run(_bin("initdb"), "-D", str(self.data), "-U", "postgres", "-A", "trust", "-E", "UTF8",
                  "--locale=C", "--no-sync")
        self.port_file.write_text(str(_free_port()))
        self.restart(first=True)
        psql(self.admin_dsn(), f"CREATE DATABASE {DATABASE}")
        return self.dsn

    def restart(self, first: bool = False) -> None:
        """Starts the server, or stops and starts it again (connections are cut)."""
        options = (f"-k {self.sockets} -p {self.port} -c listen_addresses='' -c fsync=off "
                   "-c synchronous_commit=off -c full_page_writes=off -c max_connections=200")
        command = "start" if first else "restart"
        self._run(_bin("pg_ctl"), command, "-D", str(self.data), "-w", "-m", "fast", "-o", options,
                  "-l", str(self.log))

    def stop(self) -> None:
        if self.data.exists():
            subprocess.run([*_as_server_user(), _bin("pg_ctl"), "stop", "-D", str(self.data), "-m", "fast",
                            "-w"], capture_output=True, timeout=120)
        shutil.rmtree(self.directory, ignore_errors=True)


def start_server() -> ThrowawayServer:
    directory = Path(tempfile.mkdtemp(prefix="vostrel-pg-"))
    server = ThrowawayServer(directory)
    try:
        server.start()
    except BaseException:
        server.stop()
        raise
    return server


def with_search_path(dsn: str, schema: str) -> str:
    """`dsn` with its search_path set to `schema`, in the DSN's own form."""
    if dsn.startswith(("postgresql://", "postgres://")):
        return f"{dsn}{'&' if '?' in dsn else '?'}options=-c%20search_path%3D{schema}"
    return f"{dsn} options='-c search_path={schema}'"


def fresh_schema(dsn: str) -> tuple[str, str]:
    """An empty schema in the database `dsn` names: (its name, a DSN that uses it)."""
    name = "t_" + uuid.uuid4().hex[:16]
    psql(dsn, f"CREATE SCHEMA {name}")
    return name, with_search_path(dsn, name)


def drop_schema(dsn: str, name: str) -> None:
    psql(dsn, f"DROP SCHEMA IF EXISTS {name} CASCADE")


def main(argv: list[str]) -> int:
    if len(argv) != 3 or argv[1] not in ("start", "stop"):
        print(__doc__, file=sys.stderr)
        return 2
    directory = Path(argv[2])
    if argv[1] == "start":
        directory.mkdir(parents=True, exist_ok=True)
        try:
            print(ThrowawayServer(directory).start())
        except Unavailable as why:
            print(f"no PostgreSQL server: {why}", file=sys.stderr)
            return 3
        return 0
    ThrowawayServer(directory).stop()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
