#!/usr/bin/python3
"""Reads a JUnit XML report with junitparser, as CI consumers read it, and
prints what it found as JSON: one entry per test suite with its counts and
its cases (name, result, failure message)."""
import json
import sys

from junitparser import Failure, JUnitXml

xml = JUnitXml.fromfile(sys.argv[1])
suites = []
for suite in xml:
    cases = []
    for case in suite:
        failures = [r for r in case.result if isinstance(r, Failure)]
        cases.append({
            "name": case.name,
            "classname": case.classname,
            "result": "failure" if failures else "pass",
            "message": failures[0].message if failures else None,
            "time": case.time,
        })
    suites.append({"name": suite.name, "tests": suite.tests, "failures": suite.failures,
                   "cases": cases})
print(json.dumps(suites))
