"""Thread batches: input order, bitwise the serial results, bad entries, tqdm's progress bar."""

import re
import sys

import pytest
import quorvelins as qv
from conftest import FAST
from waveform_checks import assert_all_same, assert_same

# Cheap runs of the dictionary front (a few ms each), and of the analyst's front.
ENTRIES = [dict(M=1.0, q=1.0 + 0.25 * i, chi1=0.1 * (i % 3), **FAST) for i in range(8)]
TD = dict(mass1=40.0, mass2=25.0, spin1z=0.3, f_lower=20.0, delta_t=1 / 2048)

# A bad entry of each kind: a value the model refuses, a value the front refuses.
BAD = [
    ("waveform", ENTRIES, dict(ENTRIES[0], q=0.7), qv.QuorvelinSError, r"q must be .*>= 1.*got 0\.7"),
    ("td", [dict(TD, mass2=m) for m in (20.0, 25.0, 30.0)], dict(TD, spin1z=1.5), ValueError, r"spin1z = 1\.5"),
]


@pytest.mark.parametrize("kind, good, bad, error, message", BAD, ids=[b[0] for b in BAD])
def test_a_bad_entry_fails_alone_in_each_errors_mode(kind, good, bad, error, message):
    entries = good[:2] + [bad] + good[2:] + [bad]
    serial = [qv.batch([e], kind=kind, errors="return")[0] for e in entries]
    assert [isinstance(r, error) for r in serial] == [False, False, True] + [False] * (len(good) - 2) + [True]

    returned = qv.batch(entries, kind=kind, threads=3, errors="return")
    assert_all_same(serial, returned)
    assert any(f"batch entry 2: {bad}" in note for note in returned[2].__notes__)

    with pytest.raises(qv.BatchError) as info:
        qv.batch(entries, kind=kind, threads=3)
    e = info.value
    assert re.match(rf"batch entry 2 \(of {len(entries)}\) failed: {error.__name__}: {message}", str(e))
    assert f"2 entries failed in all (entries 2, {len(entries) - 1})" in str(e)
    assert (e.index, e.error) == (2, e.errors[2]) and e.__cause__ is e.error
    assert list(e.errors) == [2, len(entries) - 1]
    assert_all_same(serial, e.results)


def test_threads_give_bitwise_the_serial_results_in_input_order():
    serial = [qv.waveform(**e, modes=True) for e in ENTRIES]
    entries = [dict(e, modes=True) for e in ENTRIES]
    assert_all_same(serial, qv.batch(entries, threads=4))
    assert_all_same(serial, qv.batch(entries, threads=1))


def test_progress_is_tqdms_bar_on_standard_error_when_asked(capsys):
    entries = ENTRIES[:3] + [dict(ENTRIES[0], q=0.7)]
    # Also where standard error is not a terminal (here a capture, in Jupyter a widget's stream).
    for progress in (True, "always"):
        qv.batch(entries, progress=progress, errors="return")
        err = capsys.readouterr().err
        # tqdm's bar: percentage, count, elapsed<left, rate and the failures so far.
        assert re.search(r"100%\|█+\| 4/4 \[\d\d:\d\d<\d\d:\d\d, +[\d.]+(waveform/s|s/waveform), failed=1\]", err), err
    qv.batch(entries, errors="return")
    assert capsys.readouterr().err == ""


def test_the_bar_is_tqdm_autos_which_is_a_widget_in_a_notebook(monkeypatch):
    import tqdm.auto

    made = []

    class Bar:
        def __init__(self, **kw):
            made.append(kw)

        def update(self, n):
            pass

        def close(self):
            pass

    monkeypatch.setattr(tqdm.auto, "tqdm", Bar)
    qv.batch(ENTRIES[:2], progress=True)
    assert made == [dict(total=2, unit="waveform", file=sys.stderr, disable=False)]


@pytest.mark.parametrize(
    "items, message",
    [
        (
            [ENTRIES[0], dict(ENTRIES[1], qq=2.0)],
            r"batch entry 1: waveform\(\) got an unexpected keyword argument 'qq'",
        ),
        (None, r"items must be an iterable \(a list, a generator\) of dictionaries of keywords.*got NoneType None"),
        (ENTRIES[0], r"items must be an iterable .*got one dictionary"),
        ([ENTRIES[0], 5], r"batch entry 1 is not a dictionary of keywords: 5 \(int\)"),
        ([ENTRIES[0], ENTRIES[1], "x"], r"batch entry 2 is not a dictionary of keywords: 'x' \(str\)"),
    ],
    ids=["unknown keyword", "None", "one dictionary", "a number", "a text"],
)
def test_a_wrong_call_stops_the_batch_before_any_run(items, message):
    with pytest.raises(TypeError, match=message):
        qv.batch(items, errors="return")


def test_a_batch_error_pickles_with_its_results():
    import pickle

    with pytest.raises(qv.BatchError) as info:
        qv.batch([ENTRIES[0], dict(ENTRIES[0], q=0.7)])
    back = pickle.loads(pickle.dumps(info.value))
    assert str(back) == str(info.value) and back.index == 1
    assert_same(back.results[0], info.value.results[0])


def test_an_error_that_is_no_entrys_failure_is_raised_not_lost():
    from quorvelins.batch import run_entries

    class Stop(BaseException):
        pass

    def func(x):
        if x == 2:
            raise Stop()
        return x

    with pytest.raises(Stop):
        run_entries(func, [dict(x=i) for i in range(6)], threads=3)
