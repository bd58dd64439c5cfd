#!/usr/bin/python3
"""Posts one sale to korvena with one of Python's HTTP client stacks: sale.py CLIENT URL BODY_FILE REQUEST_ID."""
import sys
import urllib.parse


def headers(request_id):
    return {"Content-Type": "application/json", "Accept-Language": "en-US", "RequestId": request_id}


def with_http_client(url, body, request_id):
    import http.client
    parts = urllib.parse.urlsplit(url)
    connection = http.client.HTTPConnection(parts.hostname, parts.port, timeout=60)
    connection.request("POST", parts.path, body=body, headers=headers(request_id))
    reply = connection.getresponse()
    return reply.status, reply.read()


def with_urllib(url, body, request_id):
    import urllib.error
    import urllib.request
    request = urllib.request.Request(url, data=body, headers=headers(request_id), method="POST")
    try:
        with urllib.request.urlopen(request, timeout=60) as reply:
            return reply.status, reply.read()
    except urllib.error.HTTPError as error:
        return error.code, error.read()


def with_requests(url, body, request_id):
    import requests
    reply = requests.post(url, data=body, headers=headers(request_id), timeout=60)
    return reply.status_code, reply.content


def with_httpx(url, body, request_id):
    import httpx
    reply = httpx.post(url, content=body, headers=headers(request_id), timeout=60)
    return reply.status_code, reply.content


def with_aiohttp(url, body, request_id):
    import asyncio
    import aiohttp

    async def post():
        async with aiohttp.ClientSession(timeout=aiohttp.ClientTimeout(total=60)) as session:
            async with session.post(url, data=body, headers=headers(request_id)) as reply:
                return reply.status, await reply.read()

    return asyncio.run(post())


CLIENTS = {
    "http.client": with_http_client,
    "urllib": with_urllib,
    "requests": with_requests,
    "httpx": with_httpx,
    "aiohttp": with_aiohttp,
}


def main():
    client, url, body_file, request_id = sys.argv[1:5]
    with open(body_file, "rb") as file:
        body = file.read()
    status, content = CLIENTS[client](url, body, request_id)
    sys.stdout.buffer.write(content)
    if status != 200:
        print("HTTP status {}".format(status), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
