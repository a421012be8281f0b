order.push('one.js');
