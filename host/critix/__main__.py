"""Stand-in for the host module `critix.__main__` (the outer critix command); not shipped.

`critix desk-review <subcommand> [args...]`: hands the sub-command to the
desk_review bridge and exits with its result."""

import sys

USAGE = "usage: critix desk-review <subcommand> [args...]"


def main(argv=None):
    argv = sys.argv[1:] if argv is None else list(argv)
    if argv and argv[0] in ("-h", "--help"):
        print(USAGE)
        return 0
    if not argv or argv[0] != "desk-review" or len(argv) < 2:
        print(USAGE, file=sys.stderr)
        return 2
    from critix_skill.skill.entry_bridge import dispatch_desk_review
    return dispatch_desk_review(argv[1], argv[2:])


if __name__ == "__main__":
    sys.exit(main())
