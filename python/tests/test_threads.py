"""The module's OpenMP wait policy: waiting threads sleep unless the user
chose a policy (the runtime shows what it took as its spin count)."""

import os
import subprocess
import sys

import pytest


@pytest.mark.parametrize("chosen, spin", [
    ({}, "GOMP_SPINCOUNT = '0'"),
    ({"OMP_WAIT_POLICY": "active"}, "GOMP_SPINCOUNT = '30000000000'"),
    ({"GOMP_SPINCOUNT": "1234"}, "GOMP_SPINCOUNT = '1234'")])
def test_waiting_threads_sleep_unless_the_user_chose_a_policy(chosen, spin):
    env = {k: v for k, v in os.environ.items() if k not in ("OMP_WAIT_POLICY", "GOMP_SPINCOUNT")}
    env.update(chosen, OMP_DISPLAY_ENV="verbose")
    shown = subprocess.run([sys.executable, "-c", "import vorrask"], env=env,
                           capture_output=True, text=True, check=True).stderr
    if "GOMP_SPINCOUNT" not in shown:
        pytest.skip("this OpenMP runtime does not show its spin count")
    assert spin in shown
