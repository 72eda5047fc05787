"""Every test runs in a fresh temporary working folder, so that files a solver or
the render window writes under their default names (coordinatesSolution.txt,
solverInformation.txt, images/...) never land in the checkout; and the fixtures
of a system container (`SC`), of an empty system in it (`mbs`) and of a test that stops the
render window at its end (`stopped`)."""
import pytest

import tobrel


@pytest.fixture(autouse=True)
def _run_in_temporary_folder(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)


@pytest.fixture
def SC():
    """a fresh system container, reset after the test"""
    container = tobrel.SystemContainer()
    yield container
    container.Reset()


@pytest.fixture
def mbs(SC):
    """an empty system in a fresh container"""
    return SC.AddSystem()


@pytest.fixture
def stopped():
    """the render window is stopped after the test, whatever it left open"""
    yield
    tobrel.StopRenderer()
