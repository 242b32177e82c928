import http from 'node:http';
import fs from 'node:fs';
const readScript = () => process.env.FAKE_SCRIPT ? JSON.parse(fs.readFileSync(process.env.FAKE_SCRIPT,'utf8')) : [];
let script = readScript();
const log = process.env.FAKE_LOG;
let turn = 0;
// A block with `chunk` streams its text (or its input's JSON) in pieces of that many characters.
const pieces = (text, n) => { if (!n) return [text]; const out = []; for (let i = 0; i < text.length; i += n) out.push(text.slice(i, i + n)); return out; };
const server = http.createServer((req, res) => {
  let body = '';
  req.on('data', c => body += c);
  req.on('end', async () => {
    if (log) fs.appendFileSync(log, JSON.stringify({method:req.method,url:req.url,headers:req.headers,body:body.slice(0,200000)})+'\n');
    // POST /__script starts over with the script file's new contents, on the same port (a test that
    // changes the script mid-run never lets the port go, so no other process can take it meanwhile).
    if (req.method === 'POST' && req.url === '/__script') { script = readScript(); turn = 0; res.writeHead(200); res.end('{}'); return; }
    if (!req.url.startsWith('/v1/messages')) { res.writeHead(404); res.end('{}'); return; }
    let parsed = {}; try { parsed = JSON.parse(body); } catch {}
    if (req.url.startsWith('/v1/messages/count_tokens')) { res.writeHead(200,{'content-type':'application/json'}); res.end('{"input_tokens":10}'); return; }
    const blocks = script[turn] ?? [{type:'text', text:'ok'}];
    turn++;
    // A turn may also be an error answer: {status, error: {type, message}}.
    if (blocks && !Array.isArray(blocks) && blocks.status) { res.writeHead(blocks.status, {'content-type':'application/json'}); res.end(JSON.stringify({type:'error', error: blocks.error || {type:'error', message:'failed'}})); return; }
    const send = (ev, data) => res.write(`event: ${ev}\ndata: ${JSON.stringify(data)}\n\n`);
    if (!parsed.stream) {
      res.writeHead(200, {'content-type':'application/json'});
      res.end(JSON.stringify({id:'msg_'+turn,type:'message',role:'assistant',model:parsed.model,content:blocks.map(b=>b.type==='text'?{type:'text',text:b.text}:{type:'tool_use',id:'toolu_'+turn,name:b.name,input:b.input}),stop_reason:blocks.some(b=>b.type==='tool_use')?'tool_use':'end_turn',usage:{input_tokens:10,output_tokens:5}}));
      return;
    }
    res.writeHead(200, {'content-type':'text/event-stream'});
    send('message_start', {type:'message_start', message:{id:'msg_'+turn,type:'message',role:'assistant',model:parsed.model,content:[],stop_reason:null,usage:{input_tokens:10,output_tokens:1}}});
    // `wait` (ms) delays a block's start and `every` (ms) paces its pieces, so a turn can take a while;
    // `until` (a file's path) holds the block's end until that file exists, so a test decides when
    // the turn finishes; with `holdAfter` (a number of pieces) the hold comes after that many pieces
    // instead, so a test sees part of a block for as long as it needs.
    const sleep = (ms) => new Promise(r => setTimeout(r, ms));
    const until = async (file) => { while (!fs.existsSync(file) && !res.destroyed) await sleep(50); };
    for (const [i, b] of blocks.entries()) {
      if (b.wait) await sleep(b.wait);
      const delta = b.type === 'text' ? (t => ({type:'text_delta',text:t})) : (t => ({type:'input_json_delta',partial_json:t}));
      if (b.type === 'text') send('content_block_start',{type:'content_block_start',index:i,content_block:{type:'text',text:''}});
      else send('content_block_start',{type:'content_block_start',index:i,content_block:{type:'tool_use',id:'toolu_'+turn+'_'+i,name:b.name,input:{}}});
      let sent = 0;
      for (const t of pieces(b.type === 'text' ? b.text : JSON.stringify(b.input), b.chunk)) {
        if (res.destroyed) return;
        send('content_block_delta',{type:'content_block_delta',index:i,delta:delta(t)});
        if (b.until && ++sent === b.holdAfter) await until(b.until);
        if (b.every) await sleep(b.every);
      }
      if (b.until && b.holdAfter === undefined) await until(b.until);
      if (res.destroyed) return;
      send('content_block_stop',{type:'content_block_stop',index:i});
    }
    send('message_delta',{type:'message_delta',delta:{stop_reason:blocks.some(b=>b.type==='tool_use')?'tool_use':'end_turn',stop_sequence:null},usage:{output_tokens:5}});
    send('message_stop',{type:'message_stop'});
    res.end();
  });
});
// The port goes to standard output, and to FAKE_PORT_FILE when one is named (written whole, then
// renamed, so a reader never sees part of it).
server.listen(Number(process.env.FAKE_PORT || 0), '127.0.0.1', () => {
  const port = server.address().port;
  console.log(port);
  const file = process.env.FAKE_PORT_FILE;
  if (file) { fs.writeFileSync(file + '.tmp', String(port)); fs.renameSync(file + '.tmp', file); }
});
