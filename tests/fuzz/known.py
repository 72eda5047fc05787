"""Findings the fuzzer expects while their mends are still under way elsewhere.

Each entry maps a signature pattern (shell-style, matched against the signature the
fuzzer prints, e.g. "crash:phase.SolveSteps" or "SystemError:GetSensorValues") to the
fault it stands for. A finding that matches is reported as known and does not fail
the run. Once the mends are in, empty the dictionary (KNOWN = {}): then every finding
fails the run."""

KNOWN = {
}
