"""`python -m vostrel`: the `vostrel` command."""

from vostrel.cli import main

if __name__ == "__main__":
    raise SystemExit(main())
