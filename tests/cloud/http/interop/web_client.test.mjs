// Firebase's own web client pointed at the local cloud as its emulator host: custom-token
// sign-in and refresh, documents read and written under the access rules with the ID token,
// and files read, deleted and downloaded through a signed link.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { initializeApp, deleteApp } from 'firebase/app';
import { getAuth, connectAuthEmulator, signInWithCustomToken, signOut } from 'firebase/auth';
import {
  getFirestore, connectFirestoreEmulator, doc, getDoc, getDocs, setDoc, updateDoc, collection, query, where,
  serverTimestamp, terminate,
} from 'firebase/firestore';
import { getStorage, connectStorageEmulator, ref, getMetadata, getBytes, deleteObject } from 'firebase/storage';

let child;
let data;
let cloud;
let app;
let auth;
let db;
let storage;

before(async () => {
  const exe = process.env.VANTOR_INTEROP_SERVER;
  if (!exe) throw new Error('VANTOR_INTEROP_SERVER is not set');
  data = mkdtempSync(join(tmpdir(), 'vantor-http-interop-'));
  child = spawn(exe, [data], { stdio: ['pipe', 'pipe', 'inherit'] });
  cloud = JSON.parse(await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once('line', resolve);
    child.once('exit', (code) => reject(new Error(`the server exited with ${code}`)));
  }));
  app = initializeApp({
    projectId: 'vantor-local', apiKey: 'local-key', appId: '1:1:web:1', storageBucket: 'vantor-local.appspot.com',
  });
  auth = getAuth(app);
  connectAuthEmulator(auth, `http://127.0.0.1:${cloud.httpPort}`, { disableWarnings: true });
  db = getFirestore(app);
  connectFirestoreEmulator(db, '127.0.0.1', cloud.grpcPort);
  storage = getStorage(app);
  connectStorageEmulator(storage, '127.0.0.1', cloud.httpPort);
  await signInWithCustomToken(auth, cloud.tokens.ph1);
});

after(async () => {
  await terminate(db);
  await deleteApp(app);
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.stdin.end();
  await exited;
  rmSync(data, { recursive: true, force: true });
});

test('custom-token sign-in gives the claims, and the token refreshes', async () => {
  const user = auth.currentUser;
  assert.equal(user.uid, 'ph1');
  const first = await user.getIdTokenResult();
  assert.equal(first.claims.role, 'pharmacist');
  assert.equal(first.claims.profile_id, 'ph1');
  assert.equal(first.claims.device_id, 'dev_web');
  assert.equal(first.signInProvider, 'custom');
  const refreshed = await user.getIdTokenResult(true);
  assert.equal(refreshed.claims.profile_id, 'ph1');
  assert.notEqual(refreshed.token, '');
});

test('a custom token signs in only once', async () => {
  const other = initializeApp({ projectId: 'vantor-local', apiKey: 'local-key', appId: '1:1:web:2' }, 'second');
  const otherAuth = getAuth(other);
  connectAuthEmulator(otherAuth, `http://127.0.0.1:${cloud.httpPort}`, { disableWarnings: true });
  await signInWithCustomToken(otherAuth, cloud.tokens.ph1Second);
  await signOut(otherAuth);
  await assert.rejects(signInWithCustomToken(otherAuth, cloud.tokens.ph1Second),
    (e) => e.code === 'auth/invalid-custom-token');
  await deleteApp(other);
});

test('documents the pharmacy may read and write', async () => {
  assert.equal((await getDoc(doc(db, 'pharmacists', 'ph1'))).get('pharmacy_governorate'), 'واسط');
  const mine = await getDocs(query(collection(db, 'orders'), where('selected_pharmacy_id', '==', 'ph1')));
  assert.deepEqual(mine.docs.map((d) => d.id), ['sel1']);
  assert.equal((await getDoc(doc(db, 'orders', 'sel1', 'private', 'contact'))).get('patient_phone'), '07701234567');

  await setDoc(doc(db, 'pharmacists', 'ph1'), { has_delivery: true, delivery_updated_at: '2026-12-14T18:35:07.123' },
    { merge: true });
  assert.equal((await getDoc(doc(db, 'pharmacists', 'ph1'))).get('has_delivery'), true);
  await updateDoc(doc(db, 'pharmacy_order_events', 'e1'), { read: true, read_at: serverTimestamp() });
  assert.equal((await getDoc(doc(db, 'pharmacy_order_events', 'e1'))).get('read'), true);
});

test('writes the pharmacy may not make are refused', async () => {
  await assert.rejects(setDoc(doc(db, 'pharmacists', 'ph1'), { is_active: true }, { merge: true }),
    (e) => e.code === 'permission-denied');
  await assert.rejects(updateDoc(doc(db, 'orders', 'sel2'), {
    status: 'dispensed', dispensed_at: '2026-12-14T18:35:07.123', pharmacist_archive_note: 'تم صرف العلاج',
  }), (e) => e.code === 'permission-denied');
  await assert.rejects(setDoc(doc(db, 'pharmacists', 'ph2'), { has_delivery: true }, { merge: true }),
    (e) => e.code === 'permission-denied');
});

test('files: its own folder, nobody else\'s, and a signed link without a token', async () => {
  const meta = await getMetadata(ref(storage, 'pharmacies/ph1/image.jpg'));
  assert.equal(meta.size, 8);
  assert.equal(meta.contentType, 'image/jpeg');
  assert.equal(Buffer.from(await getBytes(ref(storage, 'pharmacies/ph1/image.jpg'))).toString(), 'JPEG-ph1');
  await assert.rejects(getBytes(ref(storage, 'pharmacies/ph2/image.jpg')), (e) => e.code === 'storage/unauthorized');
  await assert.rejects(deleteObject(ref(storage, 'pharmacies/ph2/image.jpg')), (e) => e.code === 'storage/unauthorized');
  await deleteObject(ref(storage, 'pharmacies/ph1/image.jpg'));
  await assert.rejects(getMetadata(ref(storage, 'pharmacies/ph1/image.jpg')),
    (e) => e.code === 'storage/object-not-found');

  const link = await fetch(cloud.prescriptionLink);
  assert.equal(link.status, 200);
  assert.equal(await link.text(), 'JPEG-rx');
  const tampered = await fetch(cloud.prescriptionLink.replace(/sig=(.)/, (m, c) => `sig=${c === 'a' ? 'b' : 'a'}`));
  assert.equal(tampered.status, 403);
});
