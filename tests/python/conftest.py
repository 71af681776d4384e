import os
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))


@pytest.fixture(scope="session")
def tool():
    """The autocorrect program built beside the module (scripts/test-python
    sets VORNAK_AUTOCORRECT)."""
    path = os.environ.get("VORNAK_AUTOCORRECT")
    if not path or not os.access(path, os.X_OK):
        pytest.skip("the autocorrect tool is not given (VORNAK_AUTOCORRECT)")
    return path


def run_tool(tool, *arguments):
    done = subprocess.run([tool, "-q", *map(str, arguments)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done.stdout
