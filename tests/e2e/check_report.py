#!/usr/bin/env python3
"""Checks a tavisro report against its JSON schema.

check_report.py SCHEMA REPORT: exit status 0 when REPORT is valid, and one
line per member on standard output, KEY=VALUE with VALUE as JSON (members of
"seconds" as seconds.KEY); status 1 with the faults on standard error.
"""
import json
import sys

import jsonschema


def main():
    schema_path, report_path = sys.argv[1:3]
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    with open(report_path, encoding="utf-8") as f:
        report = json.load(f)
    validator = jsonschema.Draft7Validator(schema)
    faults = sorted(validator.iter_errors(report), key=lambda e: list(e.path))
    for fault in faults:
        print("/".join(str(p) for p in fault.path) + ": " + fault.message, file=sys.stderr)
    if faults:
        return 1
    for key, value in report.items():
        if isinstance(value, dict):
            for inner, v in value.items():
                print(f"{key}.{inner}={json.dumps(v)}")
        else:
            print(f"{key}={json.dumps(value)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
