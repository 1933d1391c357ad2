// Firebase's client SDK (its Node.js build speaks gRPC): ordinary writes go through the Write
// stream, reads and live queries through Listen, transactions through BatchGetDocuments and Commit.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { initializeApp, deleteApp } from 'firebase/app';
import {
  getFirestore, connectFirestoreEmulator, doc, setDoc, getDoc, updateDoc, arrayUnion, serverTimestamp,
  collection, query, where, orderBy, onSnapshot, writeBatch, runTransaction, getDocs, terminate,
} from 'firebase/firestore';
import { startServer, collector } from './server.mjs';

let server;
let app;
let db;

before(async () => {
  server = await startServer();
  app = initializeApp({ projectId: 'vantor-local', apiKey: 'local', appId: '1:1:web:1' });
  db = getFirestore(app);
  connectFirestoreEmulator(db, server.host, server.port);
});

after(async () => {
  await terminate(db);
  await deleteApp(app);
  await server.stop();
});

test('write stream: set, update with array union and server time; read back', async () => {
  const ref = doc(db, 'orders', 'c1');
  await setDoc(ref, { status: 'pending', order_governorate: 'واسط', opaque_order_id: true, created_at: 1 });
  await updateDoc(ref, { ignored_by: arrayUnion('p1'), read_at: serverTimestamp() });
  const snap = await getDoc(ref);
  assert.equal(snap.exists(), true);
  assert.deepEqual(snap.get('ignored_by'), ['p1']);
  assert.ok(snap.get('read_at').toMillis() > Date.now() - 60000);
  await assert.rejects(updateDoc(doc(db, 'orders', 'missing'), { x: 1 }), (e) => e.code === 'not-found');
});

test('batch and query', async () => {
  const batch = writeBatch(db);
  batch.set(doc(db, 'orders', 'c2'), { status: 'pending', order_governorate: 'الكل', opaque_order_id: true, created_at: 2 });
  batch.set(doc(db, 'orders', 'c3'), { status: 'pending', order_governorate: 'بغداد', opaque_order_id: true, created_at: 3 });
  await batch.commit();
  const q = query(collection(db, 'orders'), where('status', '==', 'pending'), where('opaque_order_id', '==', true),
    where('order_governorate', 'in', ['واسط', 'الكل']), orderBy('created_at', 'desc'));
  const result = await getDocs(q);
  assert.deepEqual(result.docs.map((d) => d.id), ['c2', 'c1']);
});

test('transaction', async () => {
  const ref = doc(db, 'orders', 'c4');
  await setDoc(ref, { status: 'delivery_cancellation_requested', selected_pharmacy_id: 'p1' });
  await runTransaction(db, async (tx) => {
    const snap = await tx.get(ref);
    if (snap.get('status') !== 'delivery_cancellation_requested') throw new Error('changed');
    tx.update(ref, { status: 'canceled_by_patient' });
  });
  assert.equal((await getDoc(ref)).get('status'), 'canceled_by_patient');
});

test('live query: one first snapshot, then each change', async () => {
  const q = query(collection(db, 'pharmacy_order_events'), where('pharmacy_id', '==', 'p1'), where('read', '==', false));
  await setDoc(doc(db, 'pharmacy_order_events', 'e1'), { pharmacy_id: 'p1', read: false, type: 'order_canceled' });
  const seen = collector();
  // Only snapshots the server confirmed; local (latency-compensated) ones are left out.
  const unsubscribe = onSnapshot(q, { includeMetadataChanges: true }, (s) => {
    if (!s.metadata.fromCache && !s.metadata.hasPendingWrites) seen.push(s.docs.map((d) => d.id));
  }, (e) => seen.push(e));
  try {
    assert.deepEqual(await seen.nth(1), ['e1']);
    await setDoc(doc(db, 'pharmacy_order_events', 'e2'), { pharmacy_id: 'p1', read: false, type: 'selected_elsewhere' });
    assert.deepEqual(await seen.nth(2), ['e1', 'e2']);
    await updateDoc(doc(db, 'pharmacy_order_events', 'e1'), { read: true });
    assert.deepEqual(await seen.nth(3), ['e2']);
  } finally {
    unsubscribe();
  }
});

test('live document and a missing document', async () => {
  const seen = collector();
  const unsubscribe = onSnapshot(doc(db, 'app_stats', 'public'), (s) => {
    if (!s.metadata.fromCache) seen.push(s.exists() ? s.get('n') : 'missing');
  }, (e) => seen.push(e));
  try {
    assert.equal(await seen.nth(1), 'missing');
    await setDoc(doc(db, 'app_stats', 'public'), { n: 7 });
    assert.equal(await seen.nth(2), 7);
  } finally {
    unsubscribe();
  }
});
