// The page's entry: the style sheet, then the application once the page has
// shown its background (app/afterFirstPaint.ts says why).
import './style/app.css';

import { afterFirstPaint } from './app/afterFirstPaint';

afterFirstPaint(() => void import('./main'));
