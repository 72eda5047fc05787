"""Findings the fuzzer expects for now; a finding whose signature matches one of these
shell-style patterns is reported as known and does not fail the run.

KNOWN: faults that are being mended elsewhere at the time of writing. Empty it
(KNOWN = {}) once those mends are merged: then each of them fails the run again.

REPORTED: faults the fuzzer found that are reported to be decided on and are not
mended yet. Remove an entry when its fault is mended (or the behaviour is declared
intended and the check is changed)."""


KNOWN = {}

REPORTED = {}
