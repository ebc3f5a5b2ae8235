// The most-recently-used order: operations in, order out.
import {test} from 'node:test';
import assert from 'node:assert/strict';

import {MruOrder} from '../../extension/lib/mru.js';

test('each operation leaves the order a user would expect', () => {
  // [name, stored order, operations as [method, ...arguments], order afterwards]
  const cases = [
    ['a visit goes in front of the one in front', [1, 2, 3], [['touch', 4]], [4, 1, 2, 3]],
    ['a revisit moves to the front', [1, 2, 3], [['touch', 3]], [3, 1, 2]],
    ['visiting the tab in front changes nothing', [1, 2, 3], [['touch', 1]], [1, 2, 3]],
    ['two visits: the later one leads', [], [['touch', 1], ['touch', 2]], [2, 1]],
    ['closing the tab in front', [1, 2, 3], [['remove', 1]], [2, 3]],
    ['closing one in the middle', [1, 2, 3], [['remove', 2]], [1, 3]],
    ['closing the last one', [1, 2, 3], [['remove', 3]], [1, 2]],
    ['closing an unknown tab', [1, 2, 3], [['remove', 9]], [1, 2, 3]],
    ['closing the only tab', [7], [['remove', 7]], []],
    ['a swapped id keeps the place', [1, 2, 3], [['replace', 2, 5]], [1, 5, 3]],
    ['a swapped id of the tab in front', [1, 2, 3], [['replace', 1, 5]], [5, 2, 3]],
    ['a swap to an id already listed', [1, 2, 3], [['replace', 3, 1]], [2, 1]],
    ['a swap of an unknown id', [1, 2], [['replace', 9, 5]], [1, 2]],
    ['closed tabs forgotten', [1, 2, 3], [['retain', [3, 1, 8]]], [1, 3]],
    ['visit, close the front, visit again', [1, 2], [['touch', 3], ['remove', 3], ['touch', 2]], [2, 1]],
  ];
  for (const [name, stored, operations, expected] of cases) {
    const mru = new MruOrder(stored);
    for (const [method, ...args] of operations) mru[method](...args);
    assert.deepEqual(mru.ids, expected, name);
  }
});
