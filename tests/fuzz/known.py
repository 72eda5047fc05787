"""Findings the fuzzer expects for now; a finding whose signature matches one of these
shell-style patterns is reported as known and does not fail the run.

KNOWN: faults that are being mended elsewhere at the time of writing. Empty it
(KNOWN = {}) once those mends are merged: then each of them fails the run again.

REPORTED: faults the fuzzer found that are reported to be decided on and are not
mended yet. Remove an entry when its fault is mended (or the behaviour is declared
intended and the check is changed)."""

KNOWN = {
    # a solver object's kept data after a re-assembly between its phases
    # (every call of a case after such a change carries its tag: the damage may show in any later call)
    '*@reassembled*': 'crash after re-assembly between solver phases (linear-terms cache)',
    'reassembly-between-phases:*': 'crash after re-assembly between solver phases (linear-terms cache)',
    # parameters changed between phases or in a pre-step function
    'parameter-change-lost:*': 'parameter changes during a run lost',
    'prestep-parameter-change-lost:*': 'parameter changes during a run lost',
    '*@parameter*': 'parameter changes during a run lost',
    # one solver object on two systems
    'solver-other-system:*': 'a solver object reused on another system',
    '*@othersystem*': 'a solver object reused on another system',
    # step-size reduction between phases
    '*@reduced*': 'time axis after step reduction',
    # explicit automatic step size that may not grow
    'hang:*@maxIncrease<1*': 'explicit DOPRI5/ODE23 hang with stepSizeMaxIncrease<1',
    # floating-frame bodies refused by the integrity check
    'crash:*@ffrf*': 'FFRF integrity-refused body continuing into post-assembly',
    'SystemError*@ffrf*': 'FFRF integrity-refused body continuing into post-assembly',
    # cable joints
    'crash:*@nonclassical*': 'JointSliding2D non-classical with position marker',
    'SystemError*@nonclassical*': 'JointSliding2D non-classical with position marker',
    'constraint:*@nonclassical*': 'JointSliding2D non-classical with position marker',
    'nonfinite:*@nonclassical*': 'JointSliding2D non-classical with position marker',
    # generic nodes with 2**31-1 coordinates
    'crash:*@hugecount*': 'GenericODE2 node coordinate count 2**31-1 SIGSEGV (LinkedDataVector bound overflow)',
    'GetNodeODE2Index-without-coordinates': 'GetNodeODE2Index of PointGround',
    'graphics-triangles-changed': 'triangle indices cut to int32',
    'graphics-readback-shared': 'VgraphicsData read-back sharing lists',
    'SystemError*:GetNodeOutput*': 'GetNodeOutput/GetSensorValues building arrays with an error pending',
    'SystemError*:GetSensorValues*': 'GetNodeOutput/GetSensorValues building arrays with an error pending',
    'SystemError*:uf:GetNodeOutput*': 'GetNodeOutput/GetSensorValues building arrays with an error pending',
    'SystemError*:uf:GetSensorValues*': 'GetNodeOutput/GetSensorValues building arrays with an error pending',
    'SystemError*:Add*': 'PyErrorKeeper restoring during unwinding (markerNumbers=[SensorIndex(0), {}])',
    'SystemError*:Modify*': 'PyErrorKeeper restoring during unwinding (markerNumbers=[SensorIndex(0), {}])',
    'SystemError*:Set*Parameter*': 'PyErrorKeeper restoring during unwinding (markerNumbers=[SensorIndex(0), {}])',
    'renderstate-accepted-nonfinite:currentWindowSize': 'SetRenderState currentWindowSize NaN',
    'renderstate-nonfinite:currentWindowSize': 'SetRenderState currentWindowSize NaN',
    'hang:*render*': 'single-threaded window image recording stall',
}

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
