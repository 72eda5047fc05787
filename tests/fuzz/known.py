"""Findings the fuzzer expects for now; a finding whose signature matches one of these
shell-style patterns is reported as known and does not fail the run.

KNOWN: faults that are being mended elsewhere at the time of writing. Empty it
(KNOWN = {}) once those mends are merged: then each of them fails the run again.

REPORTED: faults the fuzzer found that are reported to be decided on and are not
mended yet. Remove an entry when its fault is mended (or the behaviour is declared
intended and the check is changed)."""


_NUMBERS = 'an out-of-range item number or a negative count is accepted when set or added (Set...Parameter checks)'

KNOWN = {
    'accepted-out-of-range:*': _NUMBERS, 'MemoryError:Get*Output*': _NUMBERS, 'index-check:*@badnumber*': _NUMBERS,
    'index-check:*@hugedata*': 'a huge data coordinate is cast to an index before it is checked (JointSliding2D)',
    'index-check:*Solve*@interactive*': 'a local coordinate of a coordinate marker changed by SetMarkerParameter is solved without a '
                                        're-assembly (seed 20261227, case 478)',
    'index-check:*Solve*@ffrf*': 'the nodes of a JointALEMoving2D changed by SetObjectParameter are solved without a re-assembly '
                                 '(seed 20261227, case 2295)',
}

REPORTED = {
    'index-check:*@matrixsize*': 'a generic object given matrices of another size after its assembly is solved without a '
                                 're-assembly and runs into an internal index check instead of a refusal of the changed system',
}
