// The Node.js server SDK (@google-cloud/firestore): writes go through Commit, reads through
// BatchGetDocuments and RunQuery, transactions through BeginTransaction, live queries through Listen.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Firestore, FieldValue } from '@google-cloud/firestore';
import { startServer, collector } from './server.mjs';

let server;
let db;

before(async () => {
  server = await startServer();
  process.env.FIRESTORE_EMULATOR_HOST = server.address;
  db = new Firestore({ projectId: 'vantor-local' });
});

after(async () => {
  await db.terminate();
  await server.stop();
});

test('set, update with array union and server time, get', async () => {
  const ref = db.collection('orders').doc('o1');
  await ref.set({ status: 'pending', order_governorate: 'واسط', opaque_order_id: true, created_at: 1 });
  await ref.update({ ignored_by: FieldValue.arrayUnion('p1'), read_at: FieldValue.serverTimestamp() });
  await ref.update({ ignored_by: FieldValue.arrayUnion('p1', 'p2') });
  const snap = await ref.get();
  assert.equal(snap.exists, true);
  assert.deepEqual(snap.get('ignored_by'), ['p1', 'p2']);
  assert.ok(snap.get('read_at').toMillis() > Date.now() - 60000);
  await assert.rejects(db.doc('orders/missing').update({ x: 1 }), (e) => e.code === 5); // NOT_FOUND
});

test('queries: equality, in, order by, limit', async () => {
  const batch = db.batch();
  batch.set(db.doc('orders/q1'), { status: 'pending', order_governorate: 'الكل', opaque_order_id: true, created_at: 5 });
  batch.set(db.doc('orders/q2'), { status: 'pending', order_governorate: 'بغداد', opaque_order_id: true, created_at: 6 });
  batch.set(db.doc('orders/q3'), { status: 'pending', order_governorate: 'واسط', opaque_order_id: true });
  await batch.commit();
  const feed = await db.collection('orders')
    .where('status', '==', 'pending')
    .where('opaque_order_id', '==', true)
    .where('order_governorate', 'in', ['واسط', 'الكل'])
    .orderBy('created_at', 'desc')
    .get();
  assert.deepEqual(feed.docs.map((d) => d.id), ['q1', 'o1']);
  const one = await db.collection('orders').orderBy('created_at', 'desc').limit(1).get();
  assert.deepEqual(one.docs.map((d) => d.id), ['q2']);
});

test('transaction reads and writes; a conflicting write makes it retry', async () => {
  await db.doc('orders/t1').set({ status: 'delivery_cancellation_requested', selected_pharmacy_id: 'p1' });
  let attempts = 0;
  await db.runTransaction(async (tx) => {
    attempts += 1;
    const snap = await tx.get(db.doc('orders/t1'));
    assert.equal(snap.get('status'), 'delivery_cancellation_requested');
    if (attempts === 1) await db.doc('orders/t1').update({ touched: true }); // someone else writes
    tx.update(db.doc('orders/t1'), { status: 'canceled_by_patient' });
  });
  assert.equal(attempts, 2);
  assert.equal((await db.doc('orders/t1').get()).get('status'), 'canceled_by_patient');
});

test('live query: first snapshot, then changes', async () => {
  const query = db.collection('events').where('pharmacy_id', '==', 'p1').where('read', '==', false);
  await db.doc('events/e1').set({ pharmacy_id: 'p1', read: false });
  const seen = collector();
  const unsubscribe = query.onSnapshot((s) => seen.push(s.docs.map((d) => d.id)), (e) => seen.push(e));
  try {
    assert.deepEqual(await seen.nth(1), ['e1']);
    await db.doc('events/e2').set({ pharmacy_id: 'p1', read: false });
    assert.deepEqual(await seen.nth(2), ['e1', 'e2']);
    await db.doc('events/e1').update({ read: true });
    assert.deepEqual(await seen.nth(3), ['e2']);
    await db.doc('events/e2').delete();
    assert.deepEqual(await seen.nth(4), []);
  } finally {
    unsubscribe();
  }
});
