// A bank-data server on 127.0.0.1 for the end-to-end tests and the window benchmarks: a setup
// token's claim hands out an access URL with credentials; the account route answers, for the
// right credentials only, the account set that the test has put in place. HTTPS with the run's
// test certificate (the application trusts it through COFFERNOOK_TEST_CA_FILE), or plain HTTP.
'use strict';

const http = require('node:http');
const https = require('node:https');

const USER = 'bankuser';
const PASSWORD = 'e2e-secret';

async function startFakeBank({ tls } = {}) {
  const bank = {
    accounts: [],
    requests: [],
    origin: '',
    setupToken(name = 'token1') {
      return Buffer.from(`${bank.origin}/simplefin/claim/${name}`).toString('base64');
    },
  };
  const handler = (req, res) => {
    bank.requests.push(`${req.method} ${req.url}`);
    if (req.method === 'POST' && req.url.startsWith('/simplefin/claim/')) {
      const origin = new URL(bank.origin);
      res.end(`${origin.protocol}//${USER}:${PASSWORD}@${origin.host}/simplefin\r\n`);
      return;
    }
    if (req.method === 'GET' && req.url.startsWith('/simplefin/accounts')) {
      const expected = 'Basic ' + Buffer.from(`${USER}:${PASSWORD}`).toString('base64');
      if (req.headers.authorization !== expected) {
        res.writeHead(403).end('Authentication failed');
        return;
      }
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ errors: [], accounts: bank.accounts }));
      return;
    }
    res.writeHead(404).end();
  };
  const server = tls ? https.createServer({ key: tls.key, cert: tls.cert }, handler) : http.createServer(handler);
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  bank.origin = `${tls ? 'https' : 'http'}://127.0.0.1:${server.address().port}`;
  bank.close = () => new Promise((resolve) => server.close(resolve));
  return bank;
}

// An account of the SimpleFIN form with the given transactions ({id, posted, amount, description}).
function bankAccount(id, name, org, balance, transactions) {
  return { org: { name: org, id: org.toUpperCase().replace(/\W/g, '') }, id, name, currency: 'USD', balance,
    'balance-date': Math.floor(Date.now() / 1000), transactions };
}

module.exports = { startFakeBank, bankAccount };
