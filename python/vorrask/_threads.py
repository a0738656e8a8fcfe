"""The number of threads of the batch calls and block adjustments, with the
limits of the command's --threads."""

import numbers

from . import _vorrask as _core

MAX_THREADS = _core.MAX_THREADS


def set_thread_count(n):
    """Threads of the batch calls and block adjustments: a whole number from
    1 to MAX_THREADS (1024), or None for the default (VORRASK_THREADS, else
    the machine's cores). Results never depend on it."""
    if n is None:
        _core.set_thread_count(0)
        return
    if (isinstance(n, bool) or not isinstance(n, numbers.Integral)
            or not 1 <= n <= MAX_THREADS):
        raise ValueError(f"set_thread_count({n!r}): expected a whole number from 1 to "
                         f"{MAX_THREADS}, or None for the default")
    _core.set_thread_count(int(n))


thread_count = _core.thread_count
