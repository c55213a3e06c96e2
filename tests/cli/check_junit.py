#!/usr/bin/python3
"""Reads a JUnit XML report with junitparser, as CI consumers read it, and
prints what it found as JSON: one entry per test suite with its counts and
its cases (name, result, message of a failure, error or skip)."""
import json
import sys

from junitparser import Error, Failure, JUnitXml, Skipped

RESULTS = ((Failure, "failure"), (Error, "error"), (Skipped, "skipped"))

xml = JUnitXml.fromfile(sys.argv[1])
suites = []
for suite in xml:
    cases = []
    for case in suite:
        result, message = "pass", None
        for kind, name in RESULTS:
            found = [r for r in case.result if isinstance(r, kind)]
            if found:
                result, message = name, found[0].message
                break
        cases.append({
            "name": case.name,
            "classname": case.classname,
            "result": result,
            "message": message,
            "time": case.time,
        })
    suites.append({"name": suite.name, "tests": suite.tests, "failures": suite.failures,
                   "errors": suite.errors, "skipped": suite.skipped, "cases": cases})
print(json.dumps(suites))
