#!/usr/bin/env node
// Posts one sale to korvena with one of Node.js's HTTP client stacks:
// node sale.js CLIENT URL BODY_FILE REQUEST_ID
'use strict';
const fs = require('fs');
const http = require('http');

const [client, url, bodyFile, requestId] = process.argv.slice(2);
const body = fs.readFileSync(bodyFile);
const headers = {'Content-Type': 'application/json', 'Accept-Language': 'en-US', 'RequestId': requestId};

// The http module: the body with the head, or, with Expect: 100-continue, once the server has said 100.
function withHttp(expectContinue) {
    return new Promise((resolve, reject) => {
        const all = {...headers, 'Content-Length': body.length};
        if (expectContinue)
            all['Expect'] = '100-continue';
        const request = http.request(url, {method: 'POST', headers: all, timeout: 60000}, (reply) => {
            const pieces = [];
            reply.on('data', (piece) => pieces.push(piece));
            reply.on('end', () => resolve({status: reply.statusCode, content: Buffer.concat(pieces)}));
            reply.on('error', reject);
        });
        request.on('error', reject);
        request.on('timeout', () => request.destroy(new Error('timed out')));
        if (expectContinue)
            request.on('continue', () => request.end(body));
        else
            request.end(body);
    });
}

async function withFetch() {
    const reply = await fetch(url, {method: 'POST', headers, body, signal: AbortSignal.timeout(60000)});
    return {status: reply.status, content: Buffer.from(await reply.arrayBuffer())};
}

async function withAxios() {
    const axios = require('axios');
    const reply = await axios.post(url, body, {headers, timeout: 60000, responseType: 'arraybuffer',
                                              validateStatus: () => true, proxy: false});
    return {status: reply.status, content: Buffer.from(reply.data)};
}

const clients = {
    'fetch': withFetch,
    'http': () => withHttp(false),
    'http-expect': () => withHttp(true),
    'axios': withAxios,
};

clients[client]().then(({status, content}) => {
    process.stdout.write(content);
    if (status !== 200) {
        process.stderr.write(`HTTP status ${status}\n`);
        process.exitCode = 1;
    }
}, (error) => {
    process.stderr.write(`${error.stack || error}\n`);
    process.exitCode = 1;
});
