import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';

import { platformFlagsFor, setPlatformFlags } from '../lib/platform';
import { installBridge, removeBridge } from '../lib/testBridge';
import { render } from '../lib/testRender';
import { EndpointNotice } from './EndpointNotice';
import { parseEndpointError } from './endpointError';

const planBody = JSON.stringify({ error: { message: 'Pick a plan to keep going.' } });
const wrappedPlan = 'Internal error: ' + JSON.stringify(`LLM endpoint returned 402 Payment Required: ${planBody}`);

describe('parseEndpointError', () => {
  it.each([
    [wrappedPlan, { kind: 'no_plan', status: 402, message: 'Pick a plan to keep going.', title: 'Vorel Code Cloud needs a plan' }],
    ['LLM endpoint returned 429 Too Many Requests: Monthly ALLOWANCE reached', { kind: 'allowance', status: 429, message: 'Monthly ALLOWANCE reached', title: 'Monthly allowance used' }],
    ['models endpoint returned 429: {"error":{"message":"your allowance is spent"}}', { kind: 'allowance', status: 429, message: 'your allowance is spent', title: 'Monthly allowance used' }],
    ['LLM endpoint returned 429: slow down', { kind: 'budget', status: 429, message: 'slow down', title: 'Request limit reached' }],
    ['prompt failed: LLM endpoint returned 500 Internal Server Error:   <html>oops\n</html>  ', { kind: 'endpoint', status: 500, message: '<html>oops\n</html>' }],
    ['LLM endpoint returned 500: {"error":{"message":""}}', { kind: 'endpoint', status: 500, message: '{"error":{"message":""}}' }],
    // The built-in agent's refusal still held as an object.
    ['{"message":"LLM refused: no plan","status":402}', { kind: 'no_plan', status: 402, message: 'LLM refused: no plan', title: 'Vorel Code Cloud needs a plan' }],
    ['Internal error: {"message":"busy","status":429}', { kind: 'budget', status: 429, message: 'busy', title: 'Request limit reached' }],
    // As the host words a turn end: the error data indented, the body still the service's JSON.
    [
      `Internal error: ${JSON.stringify({ message: planBody, status: 402 }, null, 2)}`,
      { kind: 'no_plan', status: 402, message: 'Pick a plan to keep going.', title: 'Vorel Code Cloud needs a plan' },
    ],
  ])('reads %j', (text, expected) => {
    expect(parseEndpointError(text)).toEqual(expected);
  });

  it.each([
    'Internal error: "something else"',
    'Internal error: "unterminated',
    'LLM endpoint returned 402:no space',
    'LLM endpoint returned 40: short status',
    'session not found',
    '{"message":"no status"}',
    '',
  ])('hands %j back unchanged', (text) => {
    expect(parseEndpointError(text)).toEqual({ kind: 'raw', message: text });
  });
});

describe('EndpointNotice', () => {
  afterEach(() => {
    removeBridge();
    setPlatformFlags(platformFlagsFor('linux'));
  });

  it.each([
    ['linux', wrappedPlan, true],
    ['windows', 'LLM endpoint returned 429: allowance used', true],
    ['macos', wrappedPlan, false],
    ['linux', 'LLM endpoint returned 429: slow down', false],
    ['linux', 'LLM endpoint returned 503: down', false],
  ])('on %s offers billing for %j: %s', async (platform, text, offered) => {
    setPlatformFlags(platformFlagsFor(platform));
    const { bridge } = installBridge();
    const view = await render(<EndpointNotice text={text} />);
    const button = [...view.container.querySelectorAll('button')].find((b) => b.textContent === 'Open billing');
    expect(Boolean(button)).toBe(offered);
    if (button) {
      await act(async () => button.click());
      expect(bridge.invoke).toHaveBeenCalledWith('plugin:opener|open_url', { url: expect.stringMatching(/\/billing$/) });
    }
    expect(view.container.querySelector('[role="alert"]')).not.toBeNull();
    await view.unmount();
  });

  it('shows the title and the service message', async () => {
    installBridge();
    const view = await render(<EndpointNotice text={wrappedPlan} />);
    expect(view.container.textContent).toContain('Vorel Code Cloud needs a plan');
    expect(view.container.textContent).toContain('Pick a plan to keep going.');
    await view.unmount();
  });
});
