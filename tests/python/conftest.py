"""Every test runs in a fresh temporary working folder, so that files a solver or
the render window writes under their default names (coordinatesSolution.txt,
solverInformation.txt, images/...) never land in the checkout."""
import pytest


@pytest.fixture(autouse=True)
def _run_in_temporary_folder(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
