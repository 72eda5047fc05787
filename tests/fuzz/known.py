"""Findings the fuzzer expects for now; a finding whose signature matches one of these
shell-style patterns is reported as known and does not fail the run.

KNOWN: faults that are being mended elsewhere at the time of writing. Empty it
(KNOWN = {}) once those mends are merged: then each of them fails the run again.

REPORTED: faults the fuzzer found that are reported to be decided on and are not
mended yet. Remove an entry when its fault is mended (or the behaviour is declared
intended and the check is changed)."""

KNOWN = {}

REPORTED = {
    # a reporter that goes on (as documented) leaves its error pending, and the run then calls Python
    'SystemError*:TimeIntegrationSolve:GeneralizedAlphaOldSolver*': 'user function called with an error pending: "GeneralizedAlphaOldSolver" '
                                                                   'reports ODE1 coordinates and goes on',
    'SystemError*:TimeIntegrationSolve:RungeKutta1*': 'user function called with an error pending: "RungeKutta1" reports AE '
                                                      'coordinates and goes on',
    'SystemError*:*Solve*@ffrf*': 'user function called with an error pending: FFRFreducedOrder mass matrix of an uninitialized body '
                                  '(after SetObjectParameter) reports and goes on',
    # a drawing user function that fails while a solve runs with the window open
    'endtime:*@render*': 'an error of a drawing user function stops the window, and the running solve ends early returning True',
    # render state values other than the window size
    'renderstate-*:centerPoint': 'SetRenderState stores inf/NaN in centerPoint',
    'renderstate-*:zoom': 'SetRenderState stores inf/NaN in zoom',
    'renderstate-*:maxSceneSize': 'SetRenderState stores inf/NaN in maxSceneSize',
}
