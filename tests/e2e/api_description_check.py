#!/usr/bin/python3
"""Checks replies of the real program against the API description it serves.

Usage: api_description_check.py OPENAPI_YAML EXCHANGES_JSON

EXCHANGES_JSON is a list of {"label", "method", "path", "status", "headers": {name: value}, "body"}
and, for a reply the description shows by name, "example": that name.
Each reply must be one the description gives for its operation: the status among the operation's
responses, the media type among that response's content, the body valid against its schema, the
required headers present and valid. A reply to HEAD has no body. A reply that names an example must
be that example of its response, under its status and media type: the same JSON, where a text of
the example that ends in "..." stands for any text that starts with what comes before it. A request
that matches no operation must get the description's x-unrouted reply. Every operation of the
description must have been exercised.

Objects are checked strictly: a key that a schema's properties do not name fails, unless the schema
says additionalProperties itself. A body-less reply with a JSON media type is the value null, as
the program sends null values (so such a schema must admit null).
"""
import json
import re
import sys

import jsonschema
import yaml

METHODS = ("get", "put", "post", "delete", "options", "head", "patch", "trace")


def to_json_schema(node):
    """OpenAPI 3.0 schema objects as JSON Schema (draft 4): nullable, strict objects."""
    if isinstance(node, list):
        return [to_json_schema(item) for item in node]
    if not isinstance(node, dict):
        return node
    out = {key: to_json_schema(value) for key, value in node.items()}
    if out.get("nullable") is True:
        if "type" in out:
            out["type"] = [out["type"], "null"]
        if "enum" in out and None not in out["enum"]:
            out["enum"] = out["enum"] + [None]
    if "properties" in out and "additionalProperties" not in out and "$ref" not in out:
        out["additionalProperties"] = False
    return out


def lookup(doc, ref):
    node = doc
    for part in ref[2:].split("/"):
        node = node[part.replace("~1", "/").replace("~0", "~")]
    return node


def deref(doc, node):
    while isinstance(node, dict) and "$ref" in node:
        node = lookup(doc, node["$ref"])
    return node


def shown_by(example, actual):
    """Whether the reply's value is the example's; an example text ending in "..." is a prefix."""
    if isinstance(example, dict):
        return (isinstance(actual, dict) and example.keys() == actual.keys()
                and all(shown_by(example[key], actual[key]) for key in example))
    if isinstance(example, list):
        return (isinstance(actual, list) and len(example) == len(actual)
                and all(shown_by(e, a) for e, a in zip(example, actual)))
    if isinstance(example, str) and example.endswith("..."):
        return isinstance(actual, str) and actual.startswith(example[:-3])
    return type(example) is type(actual) and example == actual


def path_pattern(template):
    parts = re.split(r"(\{[^}]+\})", template)
    return "^" + "".join("[^/]+" if p.startswith("{") else re.escape(p) for p in parts) + "$"


class Description:
    def __init__(self, text):
        self.doc = yaml.safe_load(text)
        self.schemas = to_json_schema(self.doc)
        self.resolver = jsonschema.RefResolver.from_schema(self.schemas)
        # Literal paths win over templated ones, as OpenAPI matches them.
        self.paths = sorted(self.doc["paths"], key=lambda p: ("{" in p, p))
        self.exercised = set()

    def operation(self, method, path):
        path = path.split("?", 1)[0].lower()
        for template in self.paths:
            if re.match(path_pattern(template), path):
                item = self.doc["paths"][template]
                if method.lower() in item:
                    return template, item[method.lower()]
                return None
        return None

    def validate(self, schema, instance):
        converted = to_json_schema(schema)
        validator = jsonschema.Draft4Validator(converted, resolver=self.resolver)
        return ["{}: {}".format("/".join(str(p) for p in error.absolute_path) or "(body)", error.message)
                for error in validator.iter_errors(instance)]

    def check(self, exchange):
        method = exchange["method"].upper()
        status = str(exchange["status"])
        headers = {name.lower(): value for name, value in exchange["headers"].items()}
        body = exchange["body"]
        found = self.operation(method, exchange["path"])
        if found is None:
            where = "no operation (the catch-all reply)"
            responses = self.doc.get("x-unrouted", {})
        else:
            template, op = found
            self.exercised.add((method.lower(), template))
            where = "{} {}".format(method.lower(), template)
            responses = op["responses"]
        response = responses.get(status) or responses.get(status[0] + "XX") or responses.get("default")
        if response is None:
            return ["{}: status {} is not among {}".format(where, status, sorted(responses))]
        response = deref(self.doc, response)
        problems = []
        for name, header in (response.get("headers") or {}).items():
            header = deref(self.doc, header)
            value = headers.get(name.lower())
            if value is None:
                if header.get("required"):
                    problems.append("header {} is missing".format(name))
                continue
            problems += ["header {}: {}".format(name, p) for p in self.validate(header.get("schema", {}), value)]
        content = response.get("content")
        if not content or method == "HEAD":
            if body:
                problems.append("{}: a body where the description has none".format(where))
            if not content or "content-type" not in headers:
                return problems
        media = headers.get("content-type", "").split(";", 1)[0].strip().lower()
        if media not in content:
            return problems + ["{}: {} {} is not among {}".format(where, status, media or "no Content-Type",
                                                                     sorted(content))]
        if method == "HEAD":
            return problems
        if media.endswith("json"):
            try:
                instance = json.loads(body) if body else None
            except ValueError as error:
                return problems + ["body is not JSON: {}".format(error)]
        else:
            instance = body
        schema = content[media].get("schema", {})
        problems += self.validate(schema, instance)
        name = exchange.get("example")
        if name:
            examples = content[media].get("examples") or {}
            if name not in examples:
                problems.append("{}: {} {} shows no example {!r} (it shows {})".format(
                    where, status, media, name, sorted(examples) or "none"))
            elif not shown_by(deref(self.doc, examples[name]).get("value"), instance):
                problems.append("{}: the reply is not the example {!r} of {} {}".format(where, name, status, media))
        return problems

    def unexercised(self):
        every = {(method, path) for path, item in self.doc["paths"].items() for method in item if method in METHODS}
        return sorted(every - self.exercised)


def main():
    with open(sys.argv[1], encoding="utf-8") as file:
        description = Description(file.read())
    with open(sys.argv[2], encoding="utf-8") as file:
        exchanges = json.load(file)
    failures = 0
    for exchange in exchanges:
        problems = description.check(exchange)
        if problems:
            failures += 1
            print("{} ({} {} -> {}):".format(exchange["label"], exchange["method"], exchange["path"],
                                            exchange["status"]))
            for problem in problems:
                print("  " + problem)
            print("  body: " + exchange["body"][:300])
    for method, path in description.unexercised():
        failures += 1
        print("not exercised: {} {}".format(method, path))
    print("{} replies checked, {} against the description".format(len(exchanges), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
